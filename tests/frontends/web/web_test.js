// tests/frontends/web/web_test.js: the page in headless Chromium, served by a plain static server:
// the virtual clock's run against the native one, a real-clock run with sound, Esc in the intro, a
// dropped data file, a play with the server gone, the CRT look and its key, and the viewer: its
// timeline, pause button, screenshots and keys, and the address's A/V offset, start and stop.
//   node tests/frontends/web/web_test.js NATIVE_BUILD WEB_BUILD
// Needs NODE_PATH to hold puppeteer-core (scripts/web-libraries node). Prints "N passed, N failed".
'use strict';
const assert = require('assert');
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { launch_options } = require('./chromium.js');

const native_build = path.resolve(process.argv[2] || 'build');
const web_build = path.resolve(process.argv[3] || 'build-web');
const native_binary = path.join(native_build, 'textdemo');
const data_dir = path.join(native_build, 'data');
const scanout_tool = path.join(native_build, 'tests', 'textdemo-scanout');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'textdemo-web-test-'));
const record_size = 8776;

// ---- helpers ----

function native_run(args) {
  return execFileSync(native_binary,
                      ['--clock', 'virtual', '--video', 'none', '--audio', 'none', ...args],
                      { encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe'] });
}

function records(bytes) {
  const list = [];
  for (let at = 0; at + record_size <= bytes.length; at += record_size) {
    list.push(bytes.subarray(at, at + record_size));
  }
  return list;
}

// Record by record: which differ, in how many page bytes, by how much at most.
function compare_dumps(native, web) {
  const native_records = records(native);
  const web_records = records(web);
  const differing = [];
  for (let index = 0; index < Math.min(native_records.length, web_records.length); ++index) {
    const a = native_records[index];
    const b = web_records[index];
    if (Buffer.compare(a, b) === 0) {
      continue;
    }
    let bytes = 0;
    let largest = 0;
    let first = -1;
    for (let at = 0; at < record_size; ++at) {
      if (a[at] !== b[at]) {
        first = first < 0 ? at : first;
        bytes += 1;
        largest = Math.max(largest, Math.abs(a[at] - b[at]));
      }
    }
    differing.push({ refresh: a.readUInt32LE(0), first, bytes, largest });
  }
  return { native_count: native_records.length, web_count: web_records.length, differing };
}

function start_server(folder = web_build) {
  return new Promise((resolve, reject) => {
    const server = spawn(process.execPath,
                         [path.join(__dirname, '..', '..', '..', 'scripts', 'static-server.js'),
                          folder, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    server.stdout.once('data', (line) => resolve({ server, address: String(line).trim() }));
    server.once('exit', (code) => reject(new Error('the static server ended with ' + code)));
  });
}

async function open_page(browser, address, query = '') {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  // What the page prints and what the browser says of it (deprecations, failed loads).
  page.on('console', (message) => {
    if (['warn', 'warning', 'error'].includes(message.type())) {
      problems.push('console: ' + message.text());
    }
  });
  const session = await page.createCDPSession();
  session.on('Log.entryAdded', ({ entry }) => {
    if (entry.level === 'warning' || entry.level === 'error') {
      problems.push('browser: ' + entry.text);
    }
  });
  await session.send('Log.enable');
  page.session = session;
  await page.goto(address + query);
  await page.waitForFunction(() => !document.getElementById('start').disabled ||
                                   window.textdemo.running || window.textdemo.result);
  page.problems = problems;
  return page;
}

async function wait_for_end(page, timeout = 240000) {
  await page.waitForFunction(() => window.textdemo.result !== null, { timeout, polling: 200 });
  return page.evaluate(() => window.textdemo.result);
}

async function download(page, link_id) {
  const folder = fs.mkdtempSync(path.join(work, 'download-'));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  const name = await page.$eval('#' + link_id, (link) => link.download);
  await page.click('#' + link_id);
  const file = path.join(folder, name);
  for (let tries = 0; tries < 600; ++tries) {
    if (fs.existsSync(file) && !fs.readdirSync(folder).some((entry) => entry.endsWith('.crdownload'))) {
      return fs.readFileSync(file);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the download of ' + name + ' did not finish');
}

// ---- the tests ----

// Each part's look (text mode, font, blink and colour registers), in the order the run shows them.
function looks(dump) {
  const list = [];
  for (const record of records(dump)) {
    const registers = record.subarray(4, 8 + 768);
    if (!list.length || Buffer.compare(list[list.length - 1].registers, registers) !== 0) {
      list.push({ registers, from: record.readUInt32LE(0) });
    }
  }
  return list;
}


const tests = [];
function test(name, body) {
  tests.push({ name, body });
}

let native_dump = null;

test('a virtual-clock run gives the native trace and pages', async ({ browser, address }) => {
  const keys = '# a drop into the water, a tunnel left early, a faster flight\n' +
               '2500 down space\n2505 up space\n4000 down esc\n4004 up esc\n' +
               '6500 down kp_plus\n6600 up kp_plus\n';
  fs.writeFileSync(path.join(work, 'keys.txt'), keys);
  native_run(['--keys', path.join(work, 'keys.txt'), '--data', data_dir,
              '--dump-pages', path.join(work, 'native.dump'),
              '--trace', path.join(work, 'native.trace')]);
  native_dump = fs.readFileSync(path.join(work, 'native.dump'));
  const page = await open_page(browser, address, '?clock=virtual&keys=' + encodeURIComponent(keys));
  const result = await wait_for_end(page);
  assert.strictEqual(result.status, 0, 'exit status; printed: ' + result.output);
  assert.match(result.output, /me teimme sen taas/);
  assert.strictEqual(result.trace, fs.readFileSync(path.join(work, 'native.trace'), 'latin1'));
  const web_dump = await download(page, 'download-pages-dump');
  const comparison = compare_dumps(native_dump, web_dump);
  assert.strictEqual(comparison.web_count, comparison.native_count, 'records');
  // The landscape computes sin and cos every frame, and the browser's math library rounds a few
  // of them the other way in the last place: a cell or two of a few of its pages may differ.
  // Everything else, and every colour register, must be the same.
  // The landscape: from the last change of look (mode and registers) to the music's order 16.
  const landscape_start = looks(native_dump).pop().from;
  const landscape_end = Math.max(...result.trace.split('\n').filter((line) => /^\d+ \d+ /.test(line))
    .map((line) => line.split(' ').map(Number)).filter(([, order]) => order <= 16)
    .map(([refresh]) => refresh));
  const unexplained = comparison.differing.filter((record) =>
    record.refresh < landscape_start || record.refresh > landscape_end ||
    record.first < 8 + 768 || record.bytes > 4);
  console.log('# records that differ in the landscape: ' + comparison.differing.length + ' of ' +
              comparison.native_count + ', ' + JSON.stringify(comparison.differing));
  assert.deepStrictEqual(unexplained, []);
  await page.close();
});

test('a real-clock run plays, keeps time and shows the scan-out', async ({ browser, address }) => {
  const page = await open_page(browser, address, '?no-setup');
  await page.click('#start');
  // The intro's first picture stays still until about refresh 198: none of those refreshes may
  // reach the canvas again.
  await page.waitForFunction(() => window.textdemo.measures.pictures_drawn > 0);
  const still = await page.evaluate(() => ({ refreshes: window.textdemo.measures.refreshes,
                                             drawn: window.textdemo.measures.pictures_drawn }));
  await page.waitForFunction((from) => window.textdemo.measures.refreshes >= from + 50,
                             { polling: 'raf' }, still.refreshes);
  const later = await page.evaluate(() => ({ refreshes: window.textdemo.measures.refreshes,
                                             drawn: window.textdemo.measures.pictures_drawn }));
  if (later.refreshes < 190) {
    assert.strictEqual(later.drawn, still.drawn,
                       `pictures drawn from refresh ${still.refreshes} to ${later.refreshes}`);
  } else {
    console.log('# the still intro had passed before it could be watched: ' + JSON.stringify(later));
  }
  await page.waitForFunction(() => window.textdemo.audio_state() === 'running' &&
                                   window.textdemo.measures.audio_peak > 0.01, { timeout: 20000 });
  assert.strictEqual(await page.evaluate(() => window.textdemo.audio_path()), 'worklet');
  const refreshes = await page.evaluate(() => window.textdemo.measures.refreshes);
  await page.waitForFunction((before) => window.textdemo.measures.refreshes > before + 20,
                             { timeout: 10000, polling: 50 }, refreshes)
    .catch(() => assert.fail('the refresh count does not advance'));
  // The intro holds each page still for a while: take the canvas and the state behind it.
  const shot = await page.evaluate(() => {
    const canvas = document.getElementById('picture');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    return { width: canvas.width, height: canvas.height, pixels: Array.from(pixels.data),
             record: window.textdemo.shown_record() };
  });
  const record = Buffer.from(shot.record);
  fs.writeFileSync(path.join(work, 'shown.record'), record);
  execFileSync(scanout_tool, [path.join(work, 'shown.record'), path.join(work, 'shown.rgba')]);
  const expected = fs.readFileSync(path.join(work, 'shown.rgba'));
  const rows = record[4];
  const cell_height = shot.height / rows;
  const cell_width = shot.width / 80;
  assert.strictEqual(cell_width, 9, 'cells are 9 dots wide by default');
  const wrong_cells = [];
  for (let row = 0; row < rows; ++row) {
    for (let column = 0; column < 80; ++column) {
      let same = true;
      for (let y = row * cell_height; y < (row + 1) * cell_height && same; ++y) {
        for (let x = column * cell_width; x < (column + 1) * cell_width; ++x) {
          const at = (y * shot.width + x) * 4;
          if (shot.pixels[at] !== expected[at] || shot.pixels[at + 1] !== expected[at + 1] ||
              shot.pixels[at + 2] !== expected[at + 2]) {
            same = false;
            break;
          }
        }
      }
      if (!same) {
        wrong_cells.push([row, column]);
      }
    }
  }
  assert.deepStrictEqual(wrong_cells, [], 'cells whose dots differ from the scan-out');
  // And the page is one the native run shows too (the refresh numbers aside).
  assert.ok(records(native_dump).some((native) => Buffer.compare(native.subarray(4),
                                                                 record.subarray(4)) === 0),
            'the shown page appears in the native run');
  assert.deepStrictEqual(page.problems, []);
  await page.close();
});

// The position the parts read trails the worklet's whole queue; it must still move on, row by
// row, and ?draw-times must date the pictures in the order of their refreshes.
test('on the real clock the music position moves and ?draw-times dates the pictures', async ({ browser, address }) => {
  const page = await open_page(browser, address, '?no-setup&draw-times&max-ticks=420');
  await page.click('#start');
  await page.waitForFunction(() => window.textdemo.result !== null, { timeout: 30000, polling: 100 });
  const { trace, draws } = await page.evaluate(() => ({ trace: window.textdemo.result.trace,
                                                         draws: window.textdemo.draw_times() }));
  const rows = new Set(trace.split('\n').filter((line) => /^\d/.test(line))
    .map((line) => line.split(' ').slice(1).join(' ')));
  // About six seconds of the music: dozens of rows, not the first one held.
  assert.ok(rows.size > 20, `positions in the trace: ${[...rows].slice(0, 5).join(', ')}`);
  assert.ok(draws.length > 0, 'no picture dated');
  for (let index = 1; index < draws.length; ++index) {
    assert.ok(draws[index][0] >= draws[index - 1][0] && draws[index][1] >= draws[index - 1][1],
              `draw ${index}: ${JSON.stringify(draws.slice(index - 1, index + 1))}`);
  }
  assert.deepStrictEqual(page.problems, []);
  await page.close();
});

test('Esc leaves a part early; Ctrl+Alt+End ends the demo at once', async ({ browser, address }) => {
  // The intro ignores the keyboard; the wobble that follows it is the first part Esc leaves.
  const [, wobble, water] = looks(native_dump);
  const page = await open_page(browser, address, '?no-setup&audio=none');
  const shows = (look) => page.waitForFunction((registers) => {
    const record = window.textdemo.shown_record();
    return record && record.slice(4, 8 + 768).every((value, index) => value === registers[index]);
  }, { timeout: 30000, polling: 50 }, Array.from(look.registers));
  await page.click('#start');
  await shows(wobble);
  // Held until the next part shows, as a finger would hold it: a part looks at the held keys
  // once a frame, and the water waits for Esc to come up before it starts.
  await page.keyboard.down('Escape');
  await shows(water);
  await page.keyboard.up('Escape');
  const refreshes = await page.evaluate(() => window.textdemo.measures.refreshes);
  assert.ok(refreshes < wobble.from + 300 && refreshes < water.from - 1000,
            `the water started at refresh ${refreshes}, not ${water.from}`);
  // A page never sees Ctrl+Alt+Delete: End stands in for Delete.
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.keyboard.press('End');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  const result = await wait_for_end(page, 10000);
  assert.strictEqual(result.status, 1);
  assert.match(result.output, /Forced to exit\.\.\.\n$/);
  assert.ok(await page.$eval('#again', (button) => !button.hidden), 'the page offers to play again');
  await page.close();
});

test('a dropped data file is used', async ({ browser, address }) => {
  // A cut-short module: the page must refuse it with the native program's own message.
  const music = fs.readFileSync(path.join(data_dir, 'ppp.s3m'));
  const own_dir = fs.mkdtempSync(path.join(work, 'own-'));
  for (const name of fs.readdirSync(data_dir)) {
    fs.copyFileSync(path.join(data_dir, name), path.join(own_dir, name));
  }
  const cut = music.subarray(0, music.length - 1000);
  fs.writeFileSync(path.join(own_dir, 'ppp.s3m'), cut);
  let native_output = '';
  try {
    native_run(['--data', own_dir]);
  } catch (error) {
    assert.strictEqual(error.status, 255);
    native_output = error.stdout;
  }
  const page = await open_page(browser, address, '?no-setup&audio=none');
  await page.evaluate((bytes) => window.textdemo.drop_files([new File([new Uint8Array(bytes)],
                                                                       'PPP.S3M')]),
                      Array.from(cut));
  await page.waitForFunction(() => document.getElementById('files').textContent.includes('ppp'));
  await page.click('#start');
  const result = await wait_for_end(page, 30000);
  assert.strictEqual(result.status, 255);
  assert.strictEqual(result.output, native_output.replace(/\r/g, ''));
  await page.close();
});

test('the page installs, and plays again with the server gone', async ({ browser }) => {
  const { server, address } = await start_server();
  const page = await open_page(browser, address, '?no-setup');
  await page.evaluate(() => navigator.serviceWorker.ready);
  const { installabilityErrors } = await page.session.send('Page.getInstallabilityErrors');
  assert.deepStrictEqual(installabilityErrors, []);
  const ended = new Promise((resolve) => server.once('exit', resolve));
  server.kill();
  await ended;
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('start').disabled, { timeout: 20000 });
  await page.click('#start');
  await page.waitForFunction(() => window.textdemo.audio_state() === 'running' &&
                                   window.textdemo.measures.audio_peak > 0.01 &&
                                   window.textdemo.measures.pictures_drawn > 0, { timeout: 20000 });
  assert.strictEqual(await page.evaluate(() => window.textdemo.audio_path()), 'worklet');
  // The failed requests to the server are the browser's to report; nothing else may be.
  assert.deepStrictEqual(page.problems.filter((text) => !/ERR_CONNECTION_REFUSED/.test(text)), []);
  await page.close();
});

// ---- running them ----

test('?crt starts in the CRT look and F8 toggles it back', async ({ browser, address }) => {
  const page = await open_page(browser, address, '?no-setup&audio=none&crt');
  // Room for 950 lines of canvas: two output lines a picture line.
  await page.setViewport({ width: 1500, height: 1100 });
  await page.click('#start');
  await page.waitForFunction(() => window.textdemo.measures.first_picture_ms !== null &&
                                   window.textdemo_crt.state().frames + (window.textdemo_crt.state().webgl ? 0 : 1) > 0,
                             { timeout: 20000 });
  const look = await page.evaluate(() => window.textdemo_crt.state());
  console.log(look.webgl ? '  the CRT look drawn by WebGL' : '  no WebGL: the sharp picture stays');
  if (look.webgl) {
    assert.strictEqual(look.showing, 'crt');
    assert.strictEqual(look.line_scale, Math.floor(look.height / 400), JSON.stringify(look));
    assert.ok(look.line_scale >= 2, JSON.stringify(look));
    // Every picture line's last output line is the gap, at half the beam's brightness.
    const sums = await page.evaluate((area, scale) => {
      const sum = (y) => {
        const dots = window.textdemo_crt.read_line(y);
        let total = 0;
        for (let x = area.x; x < area.x + area.width; ++x) {
          total += dots[4 * x] + dots[4 * x + 1] + dots[4 * x + 2];
        }
        return total;
      };
      const pairs = [];
      for (let line = 0; line < 400; line += 7) {
        pairs.push([sum(area.y + line * scale), sum(area.y + line * scale + scale - 1)]);
      }
      return pairs;
    }, look.area, look.line_scale);
    const lit = sums.filter(([beam]) => beam > 1000);
    assert.ok(lit.length > 10, 'lit lines: ' + JSON.stringify(sums));
    for (const [beam, gap] of lit) {
      assert.ok(Math.abs(gap - beam / 2) <= beam * 0.02 + 100, `beam ${beam}, gap ${gap}`);
    }
  } else {
    // No WebGL here: the sharp canvas stays in view.
    assert.strictEqual(look.showing, 'sharp');
  }
  await page.keyboard.press('F8');
  await page.waitForFunction(() => window.textdemo_crt.state().showing === 'sharp');
  assert.ok(await page.evaluate(() => window.textdemo.running), 'F8 never reaches the demo');
  await page.keyboard.press('F8');
  if (look.webgl) {
    await page.waitForFunction(() => window.textdemo_crt.state().showing === 'crt');
  }
  // What the software GL of a machine without a GPU says of itself: that it stands in for one,
  // and that reading the canvas back (this test's read_line; the page never does) stalls it.
  const software_gl = /GPU stall due to ReadPixels|Automatic fallback to software WebGL/;
  assert.deepStrictEqual(page.problems.filter((text) => !software_gl.test(text)), []);
  await page.close();
});

// The viewer's parts of the page: the machine's answers (machine/viewer.h) come through its
// exports, so these check what the page asks and shows, not how the run gets there.

function viewer_status(page) {
  return page.evaluate(() => {
    window.textdemo.viewer.update();
    return window.textdemo.viewer.status;
  });
}

// The downloads a page makes go to a fresh folder; this waits for one named like `pattern`.
async function allow_downloads(page) {
  const folder = fs.mkdtempSync(path.join(work, 'download-'));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  return folder;
}

async function downloaded(folder, pattern, count = 1) {
  for (let tries = 0; tries < 600; ++tries) {
    const entries = fs.readdirSync(folder);
    const names = entries.filter((entry) => pattern.test(entry)).sort();
    if (names.length >= count && !entries.some((entry) => entry.endsWith('.crdownload'))) {
      return names.map((name) => ({ name, bytes: fs.readFileSync(path.join(folder, name)) }));
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('no download like ' + pattern + ' in ' + JSON.stringify(fs.readdirSync(folder)));
}

// A PNG's signature and its IHDR's size.
function png_size(bytes) {
  assert.deepStrictEqual(Array.from(bytes.subarray(0, 8)), [137, 80, 78, 71, 13, 10, 26, 10]);
  assert.strictEqual(bytes.toString('latin1', 12, 16), 'IHDR');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

test('the timeline seeks, the pause button pauses, screenshots download', async ({ browser, address }) => {
  const page = await open_page(browser, address, '?no-setup&audio=none');
  const folder = await allow_downloads(page);
  await page.click('#start');
  await page.waitForFunction(() => window.textdemo.measures.pictures_drawn > 0 &&
                                   window.textdemo.viewer.status &&
                                   window.textdemo.viewer.status.keys_live, { timeout: 20000 });
  assert.ok(await page.$eval('#viewer', (panel) => !panel.hidden), 'the timeline shows');

  // The timeline's arithmetic: a fraction of its width is that fraction of the run, within it.
  const fractions = [[0.25, 8000, 2000], [0, 8000, 0], [1, 8000, 8000], [-0.5, 8000, 0],
                     [1.5, 8000, 8000], [NaN, 8000, 0], [0.5, 0, 0], [0.3333, 9001, 3000]];
  for (const [fraction, total, refresh] of fractions) {
    assert.strictEqual(await page.evaluate((f, t) => window.textdemo.viewer.refresh_at_fraction(f, t),
                                           fraction, total), refresh, `${fraction} of ${total}`);
  }
  // A click 60 % along asks for the refresh there, once.
  const before = await viewer_status(page);
  const box = await (await page.$('#timeline')).boundingBox();
  const click_x = box.x + box.width * 0.6;
  await page.mouse.click(click_x, box.y + box.height / 2);
  const after_click = await viewer_status(page);
  assert.strictEqual(after_click.actions_taken, before.actions_taken + 1, 'one request');
  const target = await page.evaluate(() => window.textdemo.viewer.last_seek);
  assert.strictEqual(target, await page.evaluate((x) => window.textdemo.viewer.timeline_refresh_at(x),
                                                 click_x));
  assert.ok(Math.abs(target - 0.6 * after_click.total) <= 1 + after_click.total / box.width,
            `seek to ${target} of ${after_click.total}`);

  // The pause button pauses: the status says so, the button and the line too, and the refreshes
  // stand while the page goes on polling; again, and they go on.
  // The seek replays the run with the page taking its turns meanwhile, "Seeking..." on its line.
  await page.evaluate(() => { window.seek_lines = []; });
  await page.waitForFunction(() => {
    window.textdemo.viewer.update();
    window.seek_lines.push(document.getElementById('where').textContent);
    return !window.textdemo.viewer.status.seeking;
  }, { timeout: 20000, polling: 50 });
  assert.ok((await page.evaluate(() => window.seek_lines)).some((line) => /^Seeking/.test(line)),
            'the page says that it seeks while the replay runs');
  await page.click('#pause');
  assert.strictEqual((await viewer_status(page)).paused, true);
  assert.strictEqual(await page.$eval('#pause', (button) => button.textContent), 'Resume');
  assert.match(await page.$eval('#where', (line) => line.textContent), /^Paused/);
  const paused_at = await page.evaluate(() => window.textdemo.measures.refreshes);
  const polls = await page.evaluate(() => window.textdemo.viewer.updates);
  await page.waitForFunction((from) => window.textdemo.viewer.updates >= from + 4, {}, polls);
  assert.ok(await page.evaluate(() => window.textdemo.measures.refreshes) <= paused_at + 1,
            'the refreshes stand while paused');
  await page.click('#pause');
  assert.strictEqual((await viewer_status(page)).paused, false);
  await page.waitForFunction((from) => window.textdemo.measures.refreshes > from + 10,
                             { timeout: 10000 }, paused_at);

  // A link to the part shown: the address with ?start-at= set, shown for copying.
  await page.click('#copy-link');
  const link = new URL(await page.$eval('#part-link', (field) => field.value));
  const status = await viewer_status(page);
  const chapters = await page.evaluate(() => window.textdemo.viewer.chapters);
  assert.strictEqual(link.searchParams.get('start-at'),
                     status.chapter >= 0 ? chapters[status.chapter].name : status.time);
  assert.strictEqual(link.searchParams.get('no-setup'), '', 'the other parameters stay');

  // The button downloads the shown picture, the adapter's 720x400 dots (F9 below: a browser
  // lets a page start one download by itself, and asks before the next).
  await page.click('#screenshot');
  const [shot] = await downloaded(folder, /^textdemo-\d{8}-\d{6}-r\d+\.png$/);
  assert.deepStrictEqual(png_size(shot.bytes), { width: 720, height: 400 }, shot.name);
  await page.close();
});

test('the viewer keys reach no demo code; the setup screens keep the arrows', async ({ browser, address }) => {
  const page = await open_page(browser, address, '?audio=none&dots=8');
  const folder = await allow_downloads(page);
  await page.click('#start');
  // The setup screens: the arrows and the page keys are theirs, and no viewer action is taken.
  await page.waitForFunction(() => window.textdemo.measures.pictures_drawn > 0 &&
                                   window.textdemo.viewer.status, { timeout: 20000 });
  const setup = await viewer_status(page);
  assert.strictEqual(setup.keys_live, false);
  for (const key of ['ArrowDown', 'PageDown', 'ArrowRight']) {
    await page.keyboard.press(key);
  }
  assert.strictEqual(await page.evaluate(() => window.textdemo.measures.keys_to_demo), 6);
  assert.strictEqual((await viewer_status(page)).actions_taken, setup.actions_taken);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => (window.textdemo.viewer.update(),
                                    window.textdemo.viewer.status.keys_live), { timeout: 20000 });
  // Once the demo runs, every viewer key is the viewer's: one action for each press, and no key
  // event for the demo. P pauses, so a second P at the end resumes.
  const keys_before = await page.evaluate(() => window.textdemo.measures.keys_to_demo);
  const running = await viewer_status(page);
  const viewer_keys = ['p', 'Period', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'BracketLeft',
                       'BracketRight', 'Home', 'Pause'];
  for (const key of viewer_keys) {
    await page.keyboard.press(key === 'p' ? 'KeyP' : key);
  }
  const taken = await viewer_status(page);
  assert.strictEqual(taken.actions_taken, running.actions_taken + viewer_keys.length);
  assert.strictEqual(taken.paused, running.paused, 'P and Pause: paused and resumed');
  // A held key repeats its seek but pauses only once.
  await page.keyboard.down('KeyP');
  await page.keyboard.down('KeyP');
  await page.keyboard.up('KeyP');
  assert.strictEqual((await viewer_status(page)).paused, !running.paused, 'a repeat does not resume');
  await page.keyboard.press('KeyP');
  assert.strictEqual(await page.evaluate(() => window.textdemo.measures.keys_to_demo), keys_before,
                     'no viewer key reached the demo');
  // F9, the page's screenshot key: the picture of 8-dot cells this time.
  await page.keyboard.press('F9');
  const [shot] = await downloaded(folder, /^textdemo-\d{8}-\d{6}-r\d+\.png$/);
  assert.deepStrictEqual(png_size(shot.bytes), { width: 640, height: 400 }, shot.name);
  assert.strictEqual(await page.evaluate(() => window.textdemo.measures.keys_to_demo), keys_before,
                     'no viewer key reached the demo');
  // The demo's own keys still do.
  await page.keyboard.press('Space');
  assert.strictEqual(await page.evaluate(() => window.textdemo.measures.keys_to_demo),
                     keys_before + 2);
  // The setup screens saved their choices in the browser: forgotten, so that the other tests
  // start from none, in any order.
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.keyboard.press('End');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  await wait_for_end(page, 10000);
  await page.evaluate(() => localStorage.clear());
  await page.close();
});

test('the address sets the A/V offset, the start, the stop and the loop', async ({ browser, address }) => {
  const page = await open_page(browser, address, '?no-setup&av-offset=-120');
  await page.click('#start');
  await page.waitForFunction(() => window.textdemo.audio_path() === 'worklet' &&
                                   window.textdemo.av_offset_ms() !== null, { timeout: 20000 });
  assert.strictEqual(await page.evaluate(() => window.textdemo.av_offset_ms()), -120);
  assert.strictEqual(await page.$eval('#screen', (screen) => screen.dataset.avOffsetMs), '-120');
  // Paused, the page renders no music and its worklet, its queue dropped, counts no underruns;
  // resumed, the music goes on.
  await page.waitForFunction(() => window.textdemo.measures.audio_peak > 0.01, { timeout: 20000 });
  await page.click('#pause');
  const sound = () => page.evaluate(() => ({ frames: window.textdemo.measures.frames_rendered,
                                             underruns: window.textdemo.measures.underruns,
                                             polls: window.textdemo.viewer.updates }));
  const paused = await sound();
  await page.waitForFunction((from) => window.textdemo.viewer.updates >= from + 4, {}, paused.polls);
  const still = await sound();
  assert.deepStrictEqual([still.frames, still.underruns], [paused.frames, paused.underruns]);
  await page.click('#pause');
  await page.waitForFunction((from) => window.textdemo.measures.frames_rendered > from + 4096,
                             { timeout: 10000 }, paused.frames);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
  const cases = [
    ['?av-offset=500', ['--av-offset', '500'], null],
    ['?av-offset=501', [], /av-offset=501 is not a whole number/],
    ['?av-offset=12.5', [], /av-offset=12.5 is not a whole number/],
    ['?av-offset=', [], /av-offset= is not a whole number/],
    ['?start-at=landscape&stop-at=1:30&loop', ['--start-at', 'landscape', '--stop-at', '1:30', '--loop'],
     null],
  ];
  for (const [query, wanted, warning] of cases) {
    const check = await open_page(browser, address, query);
    const args = await check.evaluate(() => window.textdemo.command_line());
    const given = args.filter((arg, index) => /^--(av-offset|start-at|stop-at|loop)$/.test(arg) ||
                                              /^--(av-offset|start-at|stop-at)$/.test(args[index - 1]));
    assert.deepStrictEqual(given, wanted, query);
    const warned = check.problems.filter((text) => /av-offset/.test(text));
    assert.strictEqual(warned.length, warning ? 1 : 0, query + ': ' + JSON.stringify(check.problems));
    if (warning) {
      assert.match(warned[0], warning);
    }
    await check.close();
  }
});

async function main() {
  const { server, address } = await start_server();
  const browser = await puppeteer.launch(
      launch_options(['--autoplay-policy=no-user-gesture-required', '--mute-audio=false']));
  let passed = 0;
  let failed = 0;
  for (const { name, body } of tests) {
    const started = Date.now();
    try {
      await body({ browser, address });
      passed += 1;
      console.log(`ok - ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    } catch (error) {
      failed += 1;
      console.log(`not ok - ${name}\n  ${String(error.stack || error).replace(/\n/g, '\n  ')}`);
    }
  }
  await browser.close();
  server.kill();
  fs.rmSync(work, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
main().catch((error) => {
  console.error(error);
  process.exit(1);
});
