// Debian's Chromium, headless, with every flag that keeps it off the network,
// and a fresh profile; puppeteer-core drives it over a pipe, not a port.
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

// The exit status that tells CTest a test was skipped.
export const Skip = 77;

// What every page test takes on its command line (the same list for all, see
// web/tests/CMakeLists.txt), and puppeteer-core. Exits 2 when one of required
// is missing, and 77 (skipped) where Chromium, the built page or puppeteer-core
// is missing; skip(reason) ends the test the same way for what else it needs.
export async function pageTestSetup(what, required) {
    const { values: options } = parseArgs({
        strict: false,
        options: {
            site: { type: 'string' },
            sample: { type: 'string' },
            kvlctl: { type: 'string' },
            'native-wire': { type: 'string' },
            'kvlctl-capture': { type: 'string' },
            chromium: { type: 'string', default: '/usr/bin/chromium' },
        },
    });
    for (const name of required) {
        if (!options[name]) {
            console.error(`${what}: --${name} is missing`);
            process.exit(2);
        }
    }
    const skip = (reason) => {
        console.log(`Skipping ${what}: ${reason}`);
        process.exit(Skip);
    };
    if (!existsSync(options.chromium))
        skip(`${options.chromium} is not installed (package chromium)`);
    if (!existsSync(`${options.site}/kvlcore.wasm`))
        skip(`${options.site} holds no page: cmake --preset web && cmake --build --preset web`);
    try {
        return { options, skip, puppeteer: (await import('puppeteer-core')).default };
    } catch {
        skip('puppeteer-core is not installed: npm ci in web/');
    }
}

export const ChromiumFlags = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

export async function launch(puppeteer, executablePath) {
    const profile = await mkdtemp(join(tmpdir(), 'kvl-web-chromium-'));
    const browser = await puppeteer.launch({
        executablePath,
        headless: false, // --headless is among the flags, as given
        pipe: true,
        args: [...ChromiumFlags, `--user-data-dir=${profile}`],
    });
    return {
        browser,
        async close() {
            await browser.close();
            await rm(profile, { recursive: true, force: true });
        },
    };
}

// A page of the site that refuses, and counts, any request to another origin.
export async function openPage(browser, origin, path = '/') {
    const page = await browser.newPage();
    const foreign = [];
    const problems = [];
    await page.setRequestInterception(true);
    page.on('request', (request) => {
        const url = request.url();
        if (url.startsWith(origin + '/') || url.startsWith('data:') || url.startsWith('blob:')) {
            request.continue();
        } else {
            foreign.push(url);
            request.abort();
        }
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
        if (message.type() === 'error' || message.type() === 'warning')
            problems.push(`console ${message.type()}: ${message.text()}`);
    });
    await page.goto(origin + path, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.core === 'ready', { timeout: 20000 });
    return { page, foreign, problems };
}
