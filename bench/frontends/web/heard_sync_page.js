// bench/frontends/web/heard_sync_page.js: the page's half of the heard-sync benchmark
// (bench/machine/heard_sync.cpp runs it with --video page, inside its private sound server). Serves
// the page with the benchmark's data folder in place of the page's own, plays it in headless
// Chromium with its sound going out through the sound server, and prints when each picture was put
// on the canvas (the page's ?draw-times record) and the run's trace.
//   node bench/frontends/web/heard_sync_page.js WEB_BUILD DATA_DIR SECONDS TRACE_FILE RATE_HZ
// Prints "clock OFFSET_MS" (the page's system clock less ours, from a handshake), the output
// latency the page's clock counted against the one its audio context gives 10 s before the end,
// then "draw REFRESH SECONDS" per picture, SECONDS on our system clock, and "done" once the trace
// is written. Needs NODE_PATH to hold puppeteer-core (scripts/web-libraries node).
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { launch_options } = require('../../../tests/frontends/web/chromium.js');

const [web_build, data_dir, seconds_text, trace_file, rate_hz] = process.argv.slice(2);
const run_seconds = Number(seconds_text);
const refresh_hz = 70.086;

// The page's files, with the data folder's files in place of its own.
function make_site() {
  const site = fs.mkdtempSync(path.join(os.tmpdir(), 'textdemo-heard-page-'));
  for (const name of fs.readdirSync(web_build)) {
    if (name !== 'data') {
      fs.symlinkSync(path.resolve(web_build, name), path.join(site, name));
    }
  }
  fs.mkdirSync(path.join(site, 'data'));
  for (const name of fs.readdirSync(data_dir)) {
    fs.symlinkSync(fs.realpathSync(path.join(data_dir, name)), path.join(site, 'data', name));
  }
  return site;
}

function serve(folder) {
  const server = spawn(process.execPath, [path.join(__dirname, '..', '..', '..', 'scripts', 'static-server.js'), folder, '0'],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve) => server.stdout.once('data', (line) => resolve({ server, address: String(line).trim() })));
}

async function main() {
  const site = make_site();
  const { server, address } = await serve(site);
  // The audio service inside the browser's own process, so its sound goes to the server named by
  // PULSE_SERVER; puppeteer mutes the browser unless told not to.
  const browser = await puppeteer.launch({
    ...launch_options(['--autoplay-policy=no-user-gesture-required',
                       '--disable-features=AudioServiceOutOfProcess', '--window-size=1024,768']),
    ignoreDefaultArgs: ['--mute-audio'],
    defaultViewport: { width: 1024, height: 768 },
  });
  try {
    const page = await browser.newPage();
    page.on('console', (message) => {
      if (['warn', 'warning', 'error'].includes(message.type())) {
        console.log('page: ' + message.text());
      }
    });
    // The run ends on its own a few seconds before the benchmark stops listening.
    const ticks = Math.floor((run_seconds - 5) * refresh_hz);
    await page.goto(`${address}?no-setup&draw-times&rate=${rate_hz}&max-ticks=${ticks}`);
    await page.waitForFunction(() => !document.getElementById('start').disabled);
    // Our system clock against the page's, halfway through the question.
    let best = null;
    for (let round = 0; round < 20; ++round) {
      const asked = Date.now();
      const page_ms = await page.evaluate(() => performance.timeOrigin + performance.now());
      const answered = Date.now();
      if (best === null || answered - asked < best.took) {
        best = { took: answered - asked, offset: page_ms - (asked + answered) / 2 };
      }
    }
    console.log(`clock ${best.offset.toFixed(3)} ${best.took}`);
    await page.click('#start');
    await page.waitForFunction(() => window.textdemo.audio_path() !== 'none' ||
                                     window.textdemo.result !== null, { polling: 50 });
    console.log(`audio ${await page.evaluate(() => window.textdemo.audio_path())}`);
    await new Promise((resolve) => setTimeout(resolve, (run_seconds - 10) * 1000));
    const latency = await page.evaluate(() => window.textdemo.output_latency());
    console.log(`latency counted ${(latency.counted * 1000).toFixed(1)} ms, the context's now ` +
                `${(latency.now * 1000).toFixed(1)} ms`);
    await page.waitForFunction(() => window.textdemo.result !== null,
                               { timeout: (run_seconds + 10) * 1000, polling: 200 });
    const { draws, trace, status, output } = await page.evaluate(() => ({
      draws: window.textdemo.draw_times(), trace: window.textdemo.result.trace,
      status: window.textdemo.result.status,
      output: window.textdemo.result.output }));
    console.log(`exit status ${status}`);
    for (const line of output.split('\n').filter((text) => text.trim() !== '')) {
      console.log('page: ' + line);
    }
    for (const [at_ms, refresh] of draws) {
      console.log(`draw ${refresh} ${((at_ms - best.offset) / 1000).toFixed(6)}`);
    }
    fs.writeFileSync(trace_file, trace || '');
    console.log('done');
  } finally {
    await browser.close();
    server.kill();
    fs.rmSync(site, { recursive: true, force: true });
  }
}
main().catch((error) => {
  console.log('page failed: ' + error);
  process.exit(1);
});
