// The page's files as a browser gets them: a static server on 127.0.0.1 at a
// free port (or the one given), serving one folder and nothing else.
// Run as a program it serves until stopped:
//   node web/tests/server.mjs FOLDER [--port N]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve as resolvePath, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const Types = {
    '.html': 'text/html; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.json': 'application/json',
    '.webmanifest': 'application/manifest+json',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
};

export async function serve(folder, port = 0) {
    const root = normalize(folder + sep);
    const server = createServer(async (request, response) => {
        // A path like '//' or '%' must not end the server.
        let path;
        try {
            path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
        } catch {
            response.writeHead(400).end();
            return;
        }
        const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
        const type = Types[extname(file)];
        if (!file.startsWith(root) || !type || !['GET', 'HEAD'].includes(request.method)) {
            response.writeHead(404).end();
            return;
        }
        try {
            const body = await readFile(file);
            response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
            response.end(body);
        } catch {
            response.writeHead(404).end();
        }
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
    });
    return {
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolvePath(process.argv[1])).href) {
    const args = process.argv.slice(2);
    const at = args.indexOf('--port');
    const port = at >= 0 ? Number(args.splice(at, 2)[1]) : 8057;
    if (args.length !== 1 || !Number.isInteger(port) || port < 0 || port > 65535) {
        console.error('usage: node server.mjs FOLDER [--port N]');
        process.exit(2);
    }
    const { origin } = await serve(args[0], port).catch((error) => {
        console.error(`Cannot serve on 127.0.0.1:${port}: ${error.message}`);
        process.exit(1);
    });
    console.log(`Serving ${args[0]} on ${origin}/ (Ctrl+C stops it)`);
}
