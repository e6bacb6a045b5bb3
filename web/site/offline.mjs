// Makes the page installable and usable offline: its manifest, and the
// service worker that keeps the site's files.
if (!document.querySelector('link[rel="manifest"]')) {
    const link = document.createElement('link');
    link.rel = 'manifest';
    link.href = 'manifest.webmanifest';
    document.head.append(link);
}

if ('serviceWorker' in navigator)
    navigator.serviceWorker.register('sw.js').catch(() => {
        // Without it the page still works, only not offline.
    });
