// Debian's Chromium, headless, with every flag that keeps it off the network,
// and a fresh profile; puppeteer-core drives it over a pipe, not a port.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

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
