// scripts/static-server.js: a plain static web server for the page: files from one folder, their
// types, no special headers (so it serves the page as any static host would). Listens on 127.0.0.1
// only.
//   node scripts/static-server.js FOLDER [PORT]   (PORT 0 or absent: any free port)
// Prints the page's address once it listens.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const root = path.resolve(process.argv[2] || '.');
const port = Number(process.argv[3] || 0);
const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.webmanifest': 'application/manifest+json',
};

const server = http.createServer((request, response) => {
  let name;
  try {
    name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  } catch (error) {
    response.writeHead(400).end('bad address\n');
    return;
  }
  // Resolved under the root, so ".." in an address never leaves it.
  const file = path.join(root, path.normalize('/' + name));
  fs.stat(file, (error, stat) => {
    const target = !error && stat.isDirectory() ? path.join(file, 'index.html') : file;
    fs.readFile(target, (readError, bytes) => {
      if (readError || request.method !== 'GET' && request.method !== 'HEAD') {
        response.writeHead(readError ? 404 : 405).end(readError ? 'not found\n' : 'GET only\n');
        return;
      }
      response.writeHead(200, {
        'Content-Type': types[path.extname(target)] || 'application/octet-stream',
        'Content-Length': bytes.length,
        'Cache-Control': 'no-cache',
      });
      response.end(request.method === 'HEAD' ? undefined : bytes);
    });
  });
});
server.on('error', (error) => {
  console.error('textdemo: cannot serve on 127.0.0.1:' + port + ': ' + error.message);
  process.exit(1);
});
server.listen(port, '127.0.0.1', () => {
  console.log('http://127.0.0.1:' + server.address().port + '/');
});
