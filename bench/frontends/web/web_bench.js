// bench/frontends/web/web_bench.js: the page's figures, in headless Chromium over the plain static
// server (not a test: numbers only).
//   node bench/frontends/web/web_bench.js NATIVE_BUILD WEB_BUILD [SECONDS]
// Transfer size (gzipped), start button to first picture, the refresh count against the audio
// clock over a real-time run, the browser's CPU share during it, and the virtual clock's speed
// against the native program's. Needs NODE_PATH to hold puppeteer-core (scripts/web-libraries
// node).
'use strict';
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');
const { launch_options } = require('../../../tests/frontends/web/chromium.js');

const native_build = path.resolve(process.argv[2] || 'build');
const web_build = path.resolve(process.argv[3] || 'build-web');
const run_seconds = Number(process.argv[4] || 60);

function transfer_size() {
  const files = ['index.html', 'page.js', 'textdemo.js', 'textdemo.wasm'].map((name) => path.join(web_build, name))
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

function cpu_seconds(pids) {
  // utime + stime of every process of the browser, from /proc, in clock ticks.
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch (error) {
      // a process that has ended
    }
  }
  return ticks / 100;
}

function browser_pids(root) {
  const pids = [root];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) {
      continue;
    }
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.split(') ')[1].split(' ')[1]);
      if (pids.includes(parent)) {
        pids.push(Number(entry));
      }
    } catch (error) {
      // gone
    }
  }
  return pids;
}

async function main() {
  const server = spawn(process.execPath, [path.join(__dirname, '..', '..', '..', 'scripts', 'static-server.js'), web_build, '0'],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve) => server.stdout.once('data', (line) => resolve(String(line).trim())));
  const browser = await puppeteer.launch(launch_options(['--autoplay-policy=no-user-gesture-required']));
  const figures = { transfer: transfer_size() };

  // Real time, with sound.
  const page = await browser.newPage();
  await page.goto(address + '?no-setup');
  await page.waitForFunction(() => !document.getElementById('start').disabled);
  await page.click('#start');
  await page.waitForFunction(() => window.textdemo.measures.first_picture_ms !== null);
  figures.first_picture_ms = await page.evaluate(() => window.textdemo.measures.first_picture_ms);
  await page.waitForFunction(() => window.textdemo.audio_clock() !== null);
  const pids = browser_pids(browser.process().pid);
  const cpu_before = cpu_seconds(pids);
  const wall_before = Date.now();
  const sample = () => page.evaluate(() => ({
    clock: window.textdemo.audio_clock(), refreshes: window.textdemo.measures.refreshes,
    frames: window.textdemo.measures.frames_rendered,
  }));
  const first = await sample();
  await page.evaluate(() => { window.textdemo.measures.drift_min = Infinity; window.textdemo.measures.drift_max = -Infinity; });
  await new Promise((resolve) => setTimeout(resolve, run_seconds * 1000));
  const last = await sample();
  const cpu = cpu_seconds(pids) - cpu_before;
  const wall = (Date.now() - wall_before) / 1000;
  const measures = await page.evaluate(() => window.textdemo.measures);
  figures.real_time = {
    seconds: wall,
    drift_refreshes: { min: measures.drift_min, max: measures.drift_max, samples: measures.samples },
    refreshes_per_audio_second: (last.refreshes - first.refreshes) / (last.clock - first.clock),
    rendered_against_audio_clock_s: (last.frames - first.frames) / 44100 - (last.clock - first.clock),
    browser_cpu_share: cpu / wall,
  };
  await page.close();

  // The virtual clock, whole run, against the native program.
  const started = Date.now();
  const virtual_page = await browser.newPage();
  await virtual_page.goto(address + '?clock=virtual');
  await virtual_page.waitForFunction(() => window.textdemo.result !== null, { timeout: 300000, polling: 100 });
  const web_seconds = (Date.now() - started) / 1000;
  const native_started = Date.now();
  execFileSync(path.join(native_build, 'textdemo'), ['--clock', 'virtual', '--video', 'none', '--audio', 'none',
    '--data', path.join(native_build, 'data'), '--dump-pages', '/dev/null', '--trace', '/dev/null'], { stdio: 'ignore' });
  const native_seconds = (Date.now() - native_started) / 1000;
  figures.virtual_run = { web_seconds, native_seconds, slower_by: web_seconds / native_seconds };
  await browser.close();
  server.kill();
  console.log(JSON.stringify(figures, null, 2));
}
main().catch((error) => {
  console.error(error);
  process.exit(1);
});
