// The page's editor in Chromium, driven by real clicks and keys: a file opened
// and saved, typing and undo, Store and undo, the drawing of the display, a
// refused file and the dot grid by keyboard.
//
//   node web/tests/page.test.mjs --site build/web/site --sample tests/uart/sample.kvl [--chromium PATH]
//
// Exits 77 (skipped) where Chromium, the site or puppeteer-core are missing.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';

import { launch, openPage } from './browser.mjs';
import { serve } from './server.mjs';

const Skip = 77;

const { values: options } = parseArgs({
    strict: false,
    options: {
        site: { type: 'string' },
        sample: { type: 'string' },
        chromium: { type: 'string', default: '/usr/bin/chromium' },
    },
});
for (const name of ['site', 'sample']) {
    if (!options[name]) {
        console.error(`page.test.mjs: --${name} is missing`);
        process.exit(2);
    }
}
function skip(reason) {
    console.log(`Skipping the page's tests: ${reason}`);
    process.exit(Skip);
}
if (!existsSync(options.chromium))
    skip(`${options.chromium} is not installed (package chromium)`);
if (!existsSync(`${options.site}/kvlcore.wasm`))
    skip(`${options.site} holds no page: cmake --preset web && cmake --build --preset web`);
let puppeteer;
try {
    puppeteer = (await import('puppeteer-core')).default;
} catch {
    skip('puppeteer-core is not installed: npm ci in web/');
}

const work = mkdtempSync(join(tmpdir(), 'kvl-web-page-'));
const downloads = join(work, 'downloads');
let server;
let chromium;
let opened;
let page;

const text = (selector) => page.$eval(selector, (e) => e.textContent);
const valueOf = (selector) => page.$eval(selector, (e) => e.value);
const record = () => page.evaluate(() => window.kvlPage.record);

async function tab(name) {
    await page.click(`#tab-${name}`);
}

before(async () => {
    server = await serve(options.site);
    chromium = await launch(puppeteer, options.chromium);
    const context = chromium.browser.defaultBrowserContext();
    await context.overridePermissions(server.origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    opened = await openPage(chromium.browser, server.origin);
    page = opened.page;
    // The download, not the system's save dialog, which nobody would answer.
    await page.evaluate(() => { window.showSaveFilePicker = undefined; });
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
});

after(async () => {
    await chromium?.close();
    await server?.close();
    rmSync(work, { recursive: true, force: true });
});

test('the display drawing shows a typed A in the first cell', async () => {
    await tab('screens');
    await page.click('#line1', { clickCount: 3 });
    await page.keyboard.type('A');
    assert.equal(await valueOf('#line1'), 'A');
    const shown = await page.$eval('#screenDrawing', (c) => c.getAttribute('aria-label'));
    assert.equal(shown.split('\n')[0], 'A');
    assert.equal(shown.split('\n')[1], 'Line 2');
});

test('typing in Line 2 is one step that Ctrl+Z takes back', async () => {
    await tab('screens');
    await page.click('#line2');
    await page.keyboard.press('End');
    await page.keyboard.type('xy');
    assert.equal(await valueOf('#line2'), 'Line 2xy');
    assert.equal(await text('#undoButton'), 'Undo Typing in Line 2');
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    assert.equal(await valueOf('#line2'), 'Line 2');
    await page.keyboard.down('Control');
    await page.keyboard.press('y');
    await page.keyboard.up('Control');
    assert.equal(await valueOf('#line2'), 'Line 2xy');
});

test('Store Screen and its undo restore the label and the record', async () => {
    await tab('screens');
    const before = await record();
    assert.equal(await text('#storedLabel'), 'not stored');
    await page.click('#storeScreen');
    assert.equal(await text('#storedLabel'), 'stored');
    assert.equal(await text('#undoButton'), 'Undo Store Screen 0');
    assert.notEqual(await record(), before);
    await page.click('#undoButton');
    assert.equal(await text('#storedLabel'), 'not stored');
    assert.equal(await record(), before);
});

test('a file opened and saved is the same bytes', async () => {
    const input = await page.$('#openFile');
    await input.uploadFile(options.sample);
    await page.waitForFunction(() => document.querySelector('#undoButton').textContent.startsWith('Undo Open'));
    await page.click('#saveButton');
    const sample = readFileSync(options.sample);
    assert.equal(await page.evaluate(() => window.kvlPage.lastSaved), sample.toString('latin1'));
    const saved = join(downloads, 'config.kvl');
    for (let i = 0; i < 100 && !existsSync(saved); ++i)
        await sleep(50);
    assert.deepEqual(readFileSync(saved), sample);
});

test('a file that is not a configuration is refused and changes nothing', async () => {
    const before = await record();
    const junk = join(work, 'junk.kvl');
    writeFileSync(junk, 'not a configuration');
    await (await page.$('#openFile')).uploadFile(junk);
    await page.waitForFunction(() => document.querySelector('#message').textContent !== '');
    assert.equal(await text('#message'), 'Not a valid KVL file. Please select another file.');
    assert.equal(await record(), before);
});

test('the dot grid is used by keyboard', async () => {
    await tab('chars');
    const dots = () => page.$$eval('#dotGrid .dot', (all) => all.map((d) => d.getAttribute('aria-pressed') === 'true'));
    const before = await dots();
    await page.focus('#dotGrid .dot');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Row 2, column 2');
    await page.keyboard.press('Space');
    const toggled = [...before];
    toggled[6] = !before[6];
    assert.deepEqual(await dots(), toggled);
    assert.equal(await text('#charStoredLabel'), 'not stored');
    assert.equal(await text('#undoButton'), before[6] ? 'Undo Clear Dot' : 'Undo Set Dot');
    await page.keyboard.press('Space');
    assert.deepEqual(await dots(), before);
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    assert.deepEqual(await dots(), toggled);
});

test('nothing was asked of another origin, and nothing went wrong', async () => {
    assert.deepEqual(opened.foreign, []);
    assert.deepEqual(opened.problems, []);
});
