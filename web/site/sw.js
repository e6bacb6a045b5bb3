// Keeps the site's files so that the page opens and works offline: from the
// cache first, and from the network only for what the cache lacks. A new
// version (change Version) takes the files anew and drops the old cache.
const Version = 'kvl-site-1';

// The page's own modules that no list here names are kept as they pass.
const SiteFiles = [
    './',
    'index.html',
    'page.css',
    'icon.svg',
    'manifest.webmanifest',
    'main.mjs',
    'core.mjs',
    'kvlcore.mjs',
    'kvlcore.wasm',
    'bytes.mjs',
    'lcd.mjs',
    'port.mjs',
    'virtualterminal.mjs',
    'downloads.mjs',
    'offline.mjs',
];

self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
        const cache = await caches.open(Version);
        // A file missing from one build does not keep the rest from the cache.
        await Promise.all(SiteFiles.map((file) => cache.add(file).catch(() => {})));
        await self.skipWaiting();
    })());
});

self.addEventListener('activate', (event) => {
    event.waitUntil((async () => {
        for (const name of await caches.keys())
            if (name !== Version)
                await caches.delete(name);
        await self.clients.claim();
    })());
});

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin)
        return;
    event.respondWith((async () => {
        const cache = await caches.open(Version);
        const kept = await cache.match(request, { ignoreSearch: true });
        if (kept)
            return kept;
        const response = await fetch(request);
        if (response.ok)
            await cache.put(request, response.clone());
        return response;
    })());
});
