// frontends/web/page/service_worker.js: lets the page play with the network gone, once it has been
// visited. Every file the page needs is kept at the first visit; afterwards each request still goes
// to the network first, so a new build reaches the page at its next load while the server can be
// reached, and the kept copy answers only when it cannot.
'use strict';

const cache_name = 'textdemo';
const page_files = [
  './', 'index.html', 'page.js', 'crt.js', 'audio_worklet.js', 'textdemo.js', 'textdemo.wasm',
  'manifest.webmanifest', 'icons/textdemo-32.png', 'icons/textdemo-64.png',
  'icons/textdemo-128.png', 'icons/textdemo-256.png',
  'data/ppp.s3m', 'data/pitka.pcx', 'data/kuva.pcx', 'data/text.pcx', 'data/varit1.pcx',
  'data/tunnel02.raw', 'data/mappi.raw', 'data/taivas.pcx', 'data/path.vxl', 'data/cregre.pcx',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cache_name)
    .then((cache) => cache.addAll(page_files.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

// The page that registered this plays offline from its next load; take it over now, so a second
// tab or a reload needs no second visit.
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

async function network_first(request) {
  const cache = await caches.open(cache_name);
  // Address parameters (?no-setup and the rest) do not change the files: one copy of each.
  const key = new URL(request.url);
  key.search = '';
  try {
    const response = await fetch(request);
    if (response.ok) {
      await cache.put(key.href, response.clone());
    }
    return response;
  } catch (error) {
    const kept = await cache.match(key.href);
    if (kept) {
      return kept;
    }
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) {
    return;
  }
  event.respondWith(network_first(request));
});
