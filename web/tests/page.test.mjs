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
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { launch, openPage, pageTestSetup } from './browser.mjs';
import { serve } from './server.mjs';

const { options, puppeteer } = await pageTestSetup('the page\'s editor tests', ['site', 'sample']);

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

test('a file opened and saved is the same bytes, under the name it was opened by', async () => {
    const input = await page.$('#openFile');
    await input.uploadFile(options.sample);
    await page.waitForFunction(() => document.querySelector('#undoButton').textContent.startsWith('Undo Open'));
    await page.click('#saveButton');
    const sample = readFileSync(options.sample);
    assert.equal(await page.evaluate(() => window.kvlPage.lastSaved), sample.toString('latin1'));
    const saved = join(downloads, basename(options.sample));
    for (let i = 0; i < 100 && !existsSync(saved); ++i)
        await sleep(50);
    assert.deepEqual(readFileSync(saved), sample);
    // Its text beside it, by the same name.
    await page.click('#exportButton');
    const exported = join(downloads, basename(options.sample).replace(/\.kvl$/, '.txt'));
    for (let i = 0; i < 100 && !existsSync(exported); ++i)
        await sleep(50);
    assert.match(readFileSync(exported, 'latin1'), /^Settings\n/);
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

const message = () => text('#message');
async function refuseJunk() {
    const junk = join(work, 'junk.kvl');
    writeFileSync(junk, 'not a configuration');
    await (await page.$('#openFile')).uploadFile(junk);
    // The message of an earlier refusal may still stand until this one is told.
    await page.waitForFunction(() => document.querySelector('#message').textContent ===
        'Not a valid KVL file. Please select another file.');
}

test('a refused file\'s message gives way to a file opened after it and to a download that completes', async () => {
    await refuseJunk();
    await (await page.$('#openFile')).uploadFile(options.sample);
    await page.waitForFunction(() => document.querySelector('#undoButton').textContent.startsWith('Undo Open'));
    // A frame later, as a message is told.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await message(), '');

    await refuseJunk();
    await tab('general');
    await page.click('.download-port input[value=virtual]');
    const [download] = await page.$$('xpath/.//button[text()="Download Screens"]');
    await download.click();
    const status = '#downloadMenu .download-status';
    await page.waitForFunction((s) => document.querySelector(s).textContent !== '', {}, status);
    assert.match(await text(status), /complete/);
    assert.equal(await message(), '');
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

async function ctrl(key) {
    await page.keyboard.down('Control');
    await page.keyboard.press(key);
    await page.keyboard.up('Control');
}
const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
const setClipboard = (value) => page.evaluate((v) => navigator.clipboard.writeText(v), value);

test('Ctrl+C and Ctrl+V copy and paste the screen where no text box has the focus', async () => {
    await tab('screens');
    await page.click('#line1', { clickCount: 3 });
    await page.keyboard.type('Copied');
    await page.focus('#storeScreen');
    await setClipboard('');
    await ctrl('c');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t !== ''));
    const copied = await clipboard();
    assert.match(copied, /Copied/);
    await page.click('#line1', { clickCount: 3 });
    await page.keyboard.type('Other');
    await page.focus('#copyScreen');
    await ctrl('v');
    await page.waitForFunction(() => document.querySelector('#line1').value === 'Copied');
    assert.equal(await text('#undoButton'), 'Undo Paste Screen');
    // In a line box they are the box's own: its selected text, not the screen.
    await page.click('#line2', { clickCount: 3 });
    await ctrl('c');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => !t.includes('Copied')));
    assert.equal(await clipboard(), await valueOf('#line2'));
    await page.click('#line3', { clickCount: 3 });
    await ctrl('v');
    assert.equal(await valueOf('#line3'), await valueOf('#line2'));
    assert.equal(await valueOf('#line1'), 'Copied');
});

test('Ctrl+C and Ctrl+V copy and paste the character from the dot grid', async () => {
    await tab('chars');
    const dots = () => page.$$eval('#dotGrid .dot', (all) => all.map((d) => d.getAttribute('aria-pressed')));
    await page.focus('#dotGrid .dot');
    await setClipboard('');
    await ctrl('c');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t !== ''));
    const before = await dots();
    await page.keyboard.press('Space');
    assert.notDeepEqual(await dots(), before);
    await ctrl('v');
    await page.waitForFunction(() => document.querySelector('#undoButton').textContent === 'Undo Paste Character');
    assert.deepEqual(await dots(), before);
});

test('a setting typed as no number keeps its text, and the message names it', async () => {
    await tab('settings');
    const box = '#' + await page.$eval('fieldset.numbers input', (e) => e.id);
    assert.equal(await page.$eval(box, (e) => e.type), 'text');
    assert.equal(await page.$eval(box, (e) => e.inputMode), 'numeric');
    await page.click(box, { clickCount: 3 });
    await page.keyboard.type('1x');
    assert.equal(await valueOf(box), '1x');
    await page.focus('#backlightOn');
    await page.waitForFunction(() => document.querySelector('#message').textContent !== '');
    assert.equal(await valueOf(box), '1x');
    assert.match(await text('#message'), /1x/);
    // The core's range still holds: too much becomes the most.
    await page.click(box, { clickCount: 3 });
    await page.keyboard.type('99999');
    await page.focus('#backlightOn');
    const most = await valueOf(box);
    assert.notEqual(most, '99999');
    await page.focus(box);
    await page.keyboard.press('ArrowUp');
    assert.equal(await valueOf(box), most);
    await page.keyboard.press('ArrowDown');
    assert.equal(await valueOf(box), String(Number(most) - 1));
});

for (const [where, id] of [['screens', 'screenNumber'], ['chars', 'charSetNumber'],
    ['chars', 'characterNumber'], ['screens', 'drawingCharSet']]) {
    test(`the ${id} selector wraps from the last to the first and back`, async () => {
        await tab(where);
        await page.click(`#${id}`, { clickCount: 3 });
        await page.keyboard.type('0');
        await page.keyboard.press('Tab');
        await page.focus(`#${id}`);
        await page.keyboard.press('ArrowDown');
        const last = await page.$eval(`#${id}`, (e) => e.getAttribute('aria-valuemax'));
        assert.ok(Number(last) > 0);
        assert.equal(await valueOf(`#${id}`), last);
        await page.keyboard.press('ArrowUp');
        assert.equal(await valueOf(`#${id}`), '0');
        await page.keyboard.press('ArrowUp');
        assert.equal(await valueOf(`#${id}`), '1');
    });
}


// A file whose screen 0 holds every byte from 0x80 to 0xBB in its first three
// lines and "x" in the fourth.
function highBytesFile() {
    const bytes = Buffer.from(readFileSync(options.sample));
    const screen = 127;
    bytes[screen] = 1;
    for (let line = 0; line < 4; ++line) {
        const at = screen + 1 + 21 * line;
        const text = line < 3 ? Array.from({ length: 20 }, (_, i) => 0x80 + 20 * line + i) : [0x78];
        bytes[at] = text.length;
        Buffer.from(text).copy(bytes, at + 1);
    }
    const path = join(work, 'high.kvl');
    writeFileSync(path, bytes);
    return path;
}

test('a line shows each byte as the window\'s character and takes the euro sign as 0x80', async () => {
    await (await page.$('#openFile')).uploadFile(highBytesFile());
    await page.waitForFunction(() => document.querySelector('#undoButton').textContent === 'Undo Open high.kvl');
    await tab('screens');
    await page.click('#screenNumber', { clickCount: 3 });
    await page.keyboard.type('1');
    await page.keyboard.press('Tab');
    await page.click('#screenNumber', { clickCount: 3 });
    await page.keyboard.type('0');
    await page.keyboard.press('Tab');
    const shown = await page.evaluate(() => [1, 2, 3].map((k) => document.querySelector(`#line${k}`).value));
    const windows1252 = await page.evaluate(() => [0, 1, 2].map((line) => new TextDecoder('windows-1252')
        .decode(Uint8Array.from({ length: 20 }, (_, i) => 0x80 + 20 * line + i))));
    assert.deepEqual(shown, windows1252);
    assert.equal(shown[0][0], '\u20ac');

    await page.click('#line4');
    await page.keyboard.press('End');
    await page.keyboard.sendCharacter('\u20ac');
    assert.equal(await valueOf('#line4'), 'x\u20ac');
    await page.keyboard.sendCharacter('\u0080');
    assert.equal(await valueOf('#line4'), 'x\u20ac');
    await page.waitForFunction(() => /no such character/.test(document.querySelector('#message').textContent));
    await page.click('#storeScreen');
    const stored = await page.evaluate(async () => {
        const { core } = await import(new URL('/core.mjs', location.href).href);
        return core.ScreenWorkingCopy(window.kvlPage.record, 0);
    });
    assert.equal(stored[3], 'x\x80'.padEnd(20));
    assert.equal(stored[0], String.fromCharCode(...Array.from({ length: 20 }, (_, i) => 0x80 + i)));
});

const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

test('ASCII Entry refuses a text that is no number with the core\'s message, and nothing is raised', async () => {
    await tab('screens');
    const problems = opened.problems.length;
    await page.click('#line1', { button: 'right' });
    await page.waitForSelector('#asciiEntry[open]');
    try {
        await page.click('#asciiValue', { clickCount: 3 });
        await page.keyboard.sendCharacter('\u20ac');
        assert.equal(await text('#asciiMessage'), '\'\u20ac\' is not a valid integer value.');
        // A character with no byte is taken as the window takes it, as "?".
        await page.keyboard.sendCharacter('\u2713');
        assert.equal(await text('#asciiMessage'), '\'\u20ac?\' is not a valid integer value.');
    } finally {
        await page.keyboard.press('Escape');
        await page.waitForSelector('#asciiEntry:not([open])');
    }
    assert.deepEqual(opened.problems.slice(problems), []);
});

test('a refused paste\'s message gives way to a paste and to a Store that succeed', async () => {
    await tab('screens');
    await page.click('#line1', { clickCount: 3 });
    await page.keyboard.type('Pasted');
    await page.focus('#storeScreen');
    await setClipboard('');
    await page.click('#copyScreen');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t !== ''));
    const screen = await clipboard();
    await page.click('#line1', { clickCount: 3 });
    await page.keyboard.type('Other');
    const refusePaste = async () => {
        await setClipboard('no screen here');
        await page.click('#pasteScreen');
        await page.waitForFunction(() => /holds no screen/.test(document.querySelector('#message').textContent));
    };
    await refusePaste();
    await setClipboard(screen);
    await page.click('#pasteScreen');
    await page.waitForFunction(() => document.querySelector('#line1').value === 'Pasted');
    assert.equal(await text('#undoButton'), 'Undo Paste Screen');
    await frames();
    assert.equal(await message(), '');

    await refusePaste();
    await page.click('#storeScreen');
    await frames();
    assert.match(await text('#undoButton'), /^Undo Store Screen/);
    assert.equal(await message(), '');
});

test('a setting box takes a character as its byte and refuses one with none, and nothing is raised', async () => {
    await tab('settings');
    const problems = opened.problems.length;
    const box = '#bellLength';
    await page.click(box, { clickCount: 3 });
    await page.keyboard.type('12');
    for (let i = 0; i < 3; ++i)
        await page.keyboard.sendCharacter('\u2713');
    assert.equal(await valueOf(box), '12');
    await page.waitForFunction(() => /no such character/.test(document.querySelector('#message').textContent));
    await page.keyboard.sendCharacter('\u20ac');
    assert.equal(await valueOf(box), '12\u20ac');
    assert.equal(await text('#undoButton'), 'Undo Change Bell Length');
    await page.focus('#backlightOn');
    await page.waitForFunction(() => /valid integer/.test(document.querySelector('#message').textContent));
    assert.equal(await message(), '\'12\u20ac\' is not a valid integer value.');
    // Kept in the history as its bytes, and shown again as the same characters.
    await page.click('#undoButton');
    await page.click('#redoButton');
    assert.equal(await valueOf(box), '12\u20ac');
    await page.click(box, { clickCount: 3 });
    await page.keyboard.type('100');
    await page.focus('#backlightOn');
    assert.deepEqual(opened.problems.slice(problems), []);
});

test('nothing was asked of another origin, and nothing went wrong', async () => {
    assert.deepEqual(opened.foreign, []);
    assert.deepEqual(opened.problems, []);
});
