// tests/frontends/web/chromium.js: how the page's tests and benchmark start headless Chromium: the
// browser from TEXTDEMO_CHROMIUM or the PATH, no first-run or background traffic (this machine's
// network may be closed), and the sandbox turned off only for root, where Chromium will not start
// with it.
'use strict';
const fs = require('fs');
const path = require('path');

function chromium_path() {
  if (process.env.TEXTDEMO_CHROMIUM) {
    return process.env.TEXTDEMO_CHROMIUM;
  }
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name);
      if (folder && fs.existsSync(candidate)) {
        return candidate;
      }
    }
  }
  return '/usr/bin/chromium';
}

function launch_options(extra_args) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', ...extra_args];
  if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  return { executablePath: chromium_path(), headless: true, args };
}

module.exports = { launch_options };
