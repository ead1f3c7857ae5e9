// bench/frontends/web/web_bench.js: the page's figures, in headless Chromium over the plain static
// server (not a test: numbers only).
//   node bench/frontends/web/web_bench.js NATIVE_BUILD WEB_BUILD [SECONDS] [OTHER_WEB_BUILD]
// Transfer size (gzipped), start button to first picture, the refresh count against the audio
// clock over a real-time run, the virtual clock's speed against the native program's, and what the
// page costs: the CPU of every process of the browser (utime + stime from /proc, the browser and
// all its children) while it shows one page at a time, in one run of one browser, by turns:
//   - the bare page (bare_page.html: a 720x400 picture drawn from JavaScript onto a canvas every
//     animation frame, and a script processor's tone), SECONDS long, before and after the rest,
//     and the same with its tone from an audio worklet (bare_page.html?worklet), the output the
//     demo's page must play through, inside those;
//   - the demo through all its parts, from the first picture to the closing key wait (which the
//     page's picture shows as a picture that no longer changes), and SECONDS of that wait;
//   - the same for OTHER_WEB_BUILD (another build of the page, say the one before a change);
//   - the audio worklet's underruns while the page's thread is busy for 100 ms twice a second,
//     for a few queue sizes.
// Each stretch's CPU is also split by the browser's processes (by_process: the renderer, which
// runs the page and its audio worklet, the GPU process, the audio service, the browser), and the
// renderers' by their threads (renderer_threads: the page's own, named as the program, its
// compositor, the audio worklet's, the audio output's).
// The browser draws in software (no GPU), in a 1024x768 window. Needs NODE_PATH to hold
// puppeteer-core (scripts/web-libraries node).
'use strict';
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');
const { launch_options } = require('../../../tests/frontends/web/chromium.js');

const native_build = path.resolve(process.argv[2] || 'build');
const web_build = path.resolve(process.argv[3] || 'build-web');
const phase_seconds = Number(process.argv[4] || 30);
const other_build = process.argv[5] ? path.resolve(process.argv[5]) : null;
const queue_sizes = [2048, 3072, 4096, 6144];
const busy_seconds = 20;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function transfer_size() {
  const files = fs.readdirSync(web_build).filter((name) => /\.(html|js|wasm|webmanifest)$/.test(name))
    .map((name) => path.join(web_build, name))
    .concat(fs.readdirSync(path.join(web_build, 'data')).map((name) => path.join(web_build, 'data', name)));
  let raw = 0;
  let gzipped = 0;
  for (const file of files) {
    const bytes = fs.readFileSync(file);
    raw += bytes.length;
    gzipped += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  return { files: files.length, raw, gzipped };
}

// The browser and every process below it, now.
function browser_pids(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) {
      continue;
    }
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(') ') + 2).split(' ')[1]));
    } catch (error) {
      // gone
    }
  }
  const pids = [root];
  for (let index = 0; index < pids.length; ++index) {
    for (const [pid, parent] of parents) {
      if (parent === pids[index]) {
        pids.push(pid);
      }
    }
  }
  return pids;
}

// What a process of the browser is, from its command line: the browser itself, a renderer (the
// page's thread, its compositor and audio threads), the GPU process (which composites in software
// here), the audio service, another utility.
function process_kind(pid) {
  try {
    const words = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    const type = words.find((word) => word.startsWith('--type='));
    if (!type) {
      return 'browser';
    }
    if (words.some((word) => /^--utility-sub-type=.*[Aa]udio/.test(word))) {
      return 'audio service';
    }
    return type.slice('--type='.length);
  } catch (error) {
    return 'ended';
  }
}

// utime + stime of each process, in seconds.
function cpu_times(pids) {
  const times = new Map();
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(') ') + 2).split(' ');
      times.set(pid, (Number(fields[11]) + Number(fields[12])) / 100);
    } catch (error) {
      // a process that has ended
    }
  }
  return times;
}

// utime + stime of each thread of the renderers, in seconds, keyed by process and thread, with
// the thread's name (the page's own thread is the one named as the program).
function renderer_thread_times(pids, kinds) {
  const times = new Map();
  for (const pid of pids.filter((pid) => kinds.get(pid) === 'renderer')) {
    let threads = [];
    try {
      threads = fs.readdirSync(`/proc/${pid}/task`);
    } catch (error) {
      continue;
    }
    for (const thread of threads) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${thread}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(') ') + 2).split(' ');
        times.set(`${pid}/${thread}`, { name, time: (Number(fields[11]) + Number(fields[12])) / 100 });
      } catch (error) {
        // a thread that has ended
      }
    }
  }
  return times;
}

// Shares of one core, by name, the small ones left out.
function shares(times, seconds) {
  const figures = {};
  for (const [name, time] of Object.entries(times).sort((a, b) => b[1] - a[1])) {
    if (time / seconds >= 0.0005) {
      figures[name] = Number((time / seconds).toFixed(4));
    }
  }
  return figures;
}

// A stretch of the browser's CPU: started now, ended by the returned function, which gives the
// share of one core (processes started meanwhile count from zero, ended ones up to their last).
function cpu_meter(browser) {
  const root = browser.process().pid;
  const kinds = new Map();
  const threads_last = new Map();
  const sample = () => {
    const pids = browser_pids(root);
    for (const pid of pids) {
      if (!kinds.has(pid)) {
        kinds.set(pid, process_kind(pid));
      }
    }
    for (const [key, thread] of renderer_thread_times(pids, kinds)) {
      threads_last.set(key, thread);
    }
    return cpu_times(pids);
  };
  const before = sample();
  const threads_before = new Map(threads_last);
  const last = new Map(before);
  const wall_before = Date.now();
  const poll = setInterval(() => {
    for (const [pid, time] of sample()) {
      last.set(pid, time);
    }
  }, 500);
  return () => {
    clearInterval(poll);
    for (const [pid, time] of sample()) {
      last.set(pid, time);
    }
    let used = 0;
    const by_kind = {};
    for (const [pid, time] of last) {
      const part = time - (before.get(pid) || 0);
      used += part;
      by_kind[kinds.get(pid)] = (by_kind[kinds.get(pid)] || 0) + part;
    }
    const by_thread = {};
    for (const [key, { name, time }] of threads_last) {
      const part = time - (threads_before.has(key) ? threads_before.get(key).time : 0);
      by_thread[name] = (by_thread[name] || 0) + part;
    }
    const seconds = (Date.now() - wall_before) / 1000;
    return { seconds: Number(seconds.toFixed(1)), share: Number((used / seconds).toFixed(4)),
             by_process: shares(by_kind, seconds), renderer_threads: shares(by_thread, seconds) };
  };
}

function serve(folder) {
  const server = spawn(process.execPath, [path.join(__dirname, '..', '..', '..', 'scripts', 'static-server.js'), folder, '0'],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve) => server.stdout.once('data', (line) => resolve({ server, address: String(line).trim() })));
}

async function bare_page_cost(browser, address, query = '') {
  const page = await browser.newPage();
  await page.goto(address + 'bare_page.html' + query);
  await page.waitForFunction(() => window.bare.frames > 10 && window.bare.audio_state() === 'running');
  await sleep(2000);
  const stop = cpu_meter(browser);
  await sleep(phase_seconds * 1000);
  const cpu = stop();
  await page.close();
  return cpu;
}

async function start_demo(browser, address, setup) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (['warn', 'warning', 'error'].includes(message.type())) {
      problems.push(message.text());
    }
  });
  if (setup) {
    await page.evaluateOnNewDocument(setup);
  }
  await page.goto(address + '?no-setup');
  await page.waitForFunction(() => !document.getElementById('start').disabled);
  await page.click('#start');
  await page.waitForFunction(() => window.textdemo.measures.first_picture_ms !== null);
  await page.waitForFunction(() => window.textdemo.audio_clock() !== null);
  page.problems = problems;
  return page;
}

// The picture on the canvas, less its refresh number, unchanged for two seconds after the intro:
// the closing key wait.
async function wait_for_closing(page) {
  let last = null;
  let still_since = Date.now();
  for (;;) {
    await sleep(250);
    const now = await page.evaluate(() => ({ record: window.textdemo.shown_record(),
                                             refreshes: window.textdemo.measures.refreshes }));
    const picture = now.record ? now.record.slice(4).join(',') : '';
    if (picture !== last) {
      last = picture;
      still_since = Date.now();
    } else if (now.refreshes > 1000 && Date.now() - still_since >= 2000) {
      return;
    }
  }
}

// The demo's cost through its parts and at its closing wait, and its clock against the audio.
async function demo_cost(browser, address) {
  const page = await start_demo(browser, address);
  const figures = { first_picture_ms: await page.evaluate(() => window.textdemo.measures.first_picture_ms) };
  const sample = () => page.evaluate(() => ({
    clock: window.textdemo.audio_clock(), refreshes: window.textdemo.measures.refreshes,
    frames: window.textdemo.measures.frames_rendered, pictures: window.textdemo.measures.pictures_drawn,
    underruns: window.textdemo.measures.underruns,
  }));
  await page.evaluate(() => { window.textdemo.measures.drift_min = Infinity; window.textdemo.measures.drift_max = -Infinity; });
  const first = await sample();
  const stop_parts = cpu_meter(browser);
  await wait_for_closing(page);
  figures.parts_cpu = stop_parts();
  const last = await sample();
  const measures = await page.evaluate(() => window.textdemo.measures);
  figures.clock = {
    drift_refreshes: { min: measures.drift_min, max: measures.drift_max, samples: measures.samples },
    refreshes_per_audio_second: (last.refreshes - first.refreshes) / (last.clock - first.clock),
    rendered_ahead_of_audio_clock_s: (last.frames - first.frames) / 44100 - (last.clock - first.clock),
    pictures_drawn: last.pictures === undefined ? null : last.pictures - first.pictures,
    underruns: last.underruns === undefined ? null : last.underruns - first.underruns,
  };
  const before_wait = await sample();
  const stop_wait = cpu_meter(browser);
  await sleep(phase_seconds * 1000);
  figures.closing_wait_cpu = stop_wait();
  const after_wait = await sample();
  figures.closing_wait_pictures_drawn =
    after_wait.pictures === undefined ? null : after_wait.pictures - before_wait.pictures;
  figures.closing_wait_against_parts = Number((figures.closing_wait_cpu.share / figures.parts_cpu.share).toFixed(3));
  figures.console_problems = page.problems;
  await page.close();
  return figures;
}

// Underruns while the page's thread is busy for 100 ms twice a second, at each queue size.
async function busy_underruns(browser, address) {
  const figures = [];
  for (const queue_frames of queue_sizes) {
    const busy = await start_demo(browser, address, `window.textdemo_audio_queue_frames = ${queue_frames};`);
    await sleep(2000);
    const before = await busy.evaluate(() => ({ underruns: window.textdemo.measures.underruns,
                                                frames: window.textdemo.measures.underrun_frames,
                                                queue: window.textdemo.audio_queue_frames }));
    await busy.evaluate(() => {
      window.busy_timer = setInterval(() => {
        const until = performance.now() + 100;
        while (performance.now() < until) {
          // the page's thread taken for 100 ms
        }
      }, 500);
    });
    await sleep(busy_seconds * 1000);
    const after = await busy.evaluate(() => {
      clearInterval(window.busy_timer);
      return { underruns: window.textdemo.measures.underruns, frames: window.textdemo.measures.underrun_frames };
    });
    figures.push({ queue_frames: before.queue, queue_ms: Number((before.queue / 44.1).toFixed(1)),
                   busy_seconds, underruns: after.underruns - before.underruns,
                   underrun_frames: after.frames - before.frames });
    await busy.close();
  }
  return figures;
}

async function main() {
  const own = await serve(web_build);
  const other = other_build ? await serve(other_build) : null;
  const bare = await serve(__dirname);
  const browser = await puppeteer.launch({
    ...launch_options(['--autoplay-policy=no-user-gesture-required', '--window-size=1024,768']),
    defaultViewport: { width: 1024, height: 768 },
  });
  const figures = { transfer: transfer_size(), method: 'utime+stime of every browser process (/proc), one page at a time' };

  figures.bare_page_cpu = [await bare_page_cost(browser, bare.address)];
  figures.bare_page_worklet_cpu = [await bare_page_cost(browser, bare.address, '?worklet')];
  figures.page = await demo_cost(browser, own.address);
  if (other) {
    figures.other_page = await demo_cost(browser, other.address);
  }
  figures.bare_page_worklet_cpu.push(await bare_page_cost(browser, bare.address, '?worklet'));
  figures.bare_page_cpu.push(await bare_page_cost(browser, bare.address));
  const mean_share = (turns) => (turns[0].share + turns[1].share) / 2;
  const bare_share = mean_share(figures.bare_page_cpu);
  const bare_worklet_share = mean_share(figures.bare_page_worklet_cpu);
  const against = (share, yardstick) => Number((share / yardstick).toFixed(3));
  figures.parts_against_bare_page = against(figures.page.parts_cpu.share, bare_share);
  figures.parts_against_bare_page_worklet = against(figures.page.parts_cpu.share, bare_worklet_share);
  if (other) {
    figures.other_parts_against_bare_page = against(figures.other_page.parts_cpu.share, bare_share);
    figures.other_parts_against_bare_page_worklet =
      against(figures.other_page.parts_cpu.share, bare_worklet_share);
  }
  figures.busy_underruns = await busy_underruns(browser, own.address);

  // The virtual clock, whole run, against the native program.
  const started = Date.now();
  const virtual_page = await browser.newPage();
  await virtual_page.goto(own.address + '?clock=virtual');
  await virtual_page.waitForFunction(() => window.textdemo.result !== null, { timeout: 300000, polling: 100 });
  const web_seconds = (Date.now() - started) / 1000;
  const native_started = Date.now();
  execFileSync(path.join(native_build, 'textdemo'), ['--clock', 'virtual', '--video', 'none', '--audio', 'none',
    '--data', path.join(native_build, 'data'), '--dump-pages', '/dev/null', '--trace', '/dev/null'], { stdio: 'ignore' });
  const native_seconds = (Date.now() - native_started) / 1000;
  figures.virtual_run = { web_seconds, native_seconds, slower_by: web_seconds / native_seconds };
  await browser.close();
  for (const { server } of [own, other, bare].filter(Boolean)) {
    server.kill();
  }
  console.log(JSON.stringify(figures, null, 2));
}
main().catch((error) => {
  console.error(error);
  process.exit(1);
});
