// Typing into the Screens tab's line boxes in Chromium, by real clicks and
// keys, where a stored line fills its box with blanks to 20 characters.
//
//   node web/tests/lines.test.mjs --site build/web/site [--chromium PATH]
//
// Exits 77 (skipped) where Chromium, the site or puppeteer-core are missing.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';

import { launch, openPage, pageTestSetup } from './browser.mjs';
import { serve } from './server.mjs';

const { options, puppeteer } = await pageTestSetup('the line boxes\' tests', ['site']);

let server;
let chromium;
let opened;
let page;

const text = (selector) => page.$eval(selector, (e) => e.textContent);
const valueOf = (selector) => page.$eval(selector, (e) => e.value);
const caretOf = (selector) => page.$eval(selector, (e) => e.selectionStart);
const record = () => page.evaluate(() => window.kvlPage.record);
const blanks = (n) => ' '.repeat(n);

before(async () => {
    server = await serve(options.site);
    chromium = await launch(puppeteer, options.chromium);
    const context = chromium.browser.defaultBrowserContext();
    await context.overridePermissions(server.origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    opened = await openPage(chromium.browser, server.origin);
    page = opened.page;
});

after(async () => {
    await chromium?.close();
    await server?.close();
});

async function stepScreen(key) {
    await page.focus('#screenNumber');
    await page.keyboard.press(key);
}

// Screen 0 stored with "Hello", "Line 2", a blank line and "Line 4", and
// shown again from the record, so that each box holds its 20 stored bytes.
beforeEach(async () => {
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.core === 'ready', { timeout: 20000 });
    // The Download menu's buttons come later and may add rows to the toolbar,
    // moving what the clicks aim at.
    await page.waitForSelector('#downloadMenu button');
    await page.click('#tab-screens');
    await page.click('#line1', { clickCount: 3 });
    await page.keyboard.type('Hello');
    await page.click('#line3', { clickCount: 3 });
    await page.keyboard.press('Backspace');
    await page.click('#storeScreen');
    await stepScreen('ArrowUp');
    assert.equal(await text('#screenIndex'), 'Screen #1');
    await stepScreen('ArrowDown');
    assert.equal(await text('#screenIndex'), 'Screen #0');
    assert.equal(await text('#storedLabel'), 'stored');
    assert.equal(await valueOf('#line1'), `Hello${blanks(15)}`);
    assert.equal(await valueOf('#line3'), blanks(20));
});

// A click before the given column of the box, or at its right end where
// column is -1: the caret then stands there.
async function clickAt(selector, column, button = 'left') {
    const point = await page.$eval(selector, (box, column) => {
        const frame = box.getBoundingClientRect();
        const style = getComputedStyle(box);
        if (column < 0)
            return { x: frame.right - 4, y: frame.top + frame.height / 2 };
        const context = document.createElement('canvas').getContext('2d');
        context.font = style.font;
        const x = frame.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft) +
            context.measureText(box.value.slice(0, column)).width;
        return { x: x + 1, y: frame.top + frame.height / 2 };
    }, column);
    await page.mouse.click(point.x, point.y, { button });
}

async function pasteKeys() {
    await page.keyboard.down('Control');
    await page.keyboard.press('v');
    await page.keyboard.up('Control');
}

// Types the code into the open ASCII Entry and presses OK; returns once the
// page has handled the dialog's close, which comes after the dialog is gone.
async function answerAsciiEntry(code) {
    await page.evaluate(() => {
        const dialog = document.querySelector('#asciiEntry');
        window.asciiEntryClosed = new Promise((done) => dialog.addEventListener('close', () => done(true), { once: true }));
    });
    await page.click('#asciiValue', { clickCount: 3 });
    await page.keyboard.type(code);
    await page.click('#asciiOk');
    await page.evaluate(() => window.asciiEntryClosed);
}

for (const [name, line, column, typed, expected] of [
    ['a blank line, clicked right of its blanks, takes a letter at its end', 3, -1, 'X', `${blanks(19)}X`],
    ['a blank line, clicked in its middle, takes a word there', 3, 8, 'OK', `${blanks(8)}OK${blanks(10)}`],
    ['a stored word, clicked at its end, grows', 1, 5, '!', `Hello!${blanks(14)}`],
    ['a stored word, clicked in the blanks after it', 1, 10, 'AB', `Hello     AB${blanks(8)}`],
    ['a stored word, typed into, pushes its blanks out', 2, 4, 'xy', `Linexy 2${blanks(12)}`],
    ['more than the blanks make room for is cut', 2, 6, 'abcdefghijklmnopq', 'Line 2abcdefghijklmn'],
]) {
    test(`typing into a stored line: ${name}`, async () => {
        const box = `#line${line}`;
        const stored = await valueOf(box);
        await clickAt(box, column);
        assert.equal(await caretOf(box), column < 0 ? 20 : column);
        await page.keyboard.type(typed);
        assert.equal(await valueOf(box), expected);
        assert.equal(await text('#storedLabel'), 'not stored');
        assert.equal(await text('#undoButton'), `Undo Typing in Line ${line}`);

        await page.click('#storeScreen');
        await stepScreen('ArrowUp');
        await stepScreen('ArrowDown');
        assert.equal(await valueOf(box), expected);
        assert.equal(await text('#storedLabel'), 'stored');

        for (let i = 0; i < 4; ++i)
            await page.click('#undoButton');
        assert.equal(await valueOf(box), stored);
    });
}

test('a click into a stored line without typing changes nothing', async () => {
    const before = await record();
    const undo = await text('#undoButton');
    await clickAt('#line1', 10);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('End');
    assert.equal(await valueOf('#line1'), `Hello${blanks(15)}`);
    assert.equal(await text('#storedLabel'), 'stored');
    assert.equal(await text('#undoButton'), undo);
    await page.click('#storeScreen');
    assert.equal(await record(), before);
    assert.equal(await text('#storedLabel'), 'stored');
});

test('a text pasted into a stored line goes in where the caret stands', async () => {
    await page.evaluate(() => navigator.clipboard.writeText('abc'));
    await clickAt('#line2', 6);
    await pasteKeys();
    assert.equal(await valueOf('#line2'), `Line 2abc${blanks(11)}`);
    assert.equal(await caretOf('#line2'), 9);
    assert.equal(await text('#undoButton'), 'Undo Typing in Line 2');
});

// A line break pasted into a text box becomes a blank, and those that end the
// text are dropped: a stored line takes what a short one does, not the byte
// of a line break.
for (const [name, pasted, inserted] of [
    ['a line feed', 'ab\ncd', 'ab cd'],
    ['a carriage return and line feed', 'ab\r\ncd', 'ab cd'],
    ['a carriage return', 'ab\rcd', 'ab cd'],
    ['a line feed and a carriage return, two breaks', 'ab\n\rcd', 'ab  cd'],
    ['a line break first', '\r\nab', ' ab'],
    ['line breaks at the end', 'ab\r\n\n', 'ab'],
    ['nothing but line breaks', '\r\n\n', ''],
]) {
    test(`a pasted line break is a blank in a stored line as in a short one: ${name}`, async () => {
        await page.evaluate((text) => navigator.clipboard.writeText(text), pasted);
        await clickAt('#line2', 6);
        await pasteKeys();
        assert.equal(await valueOf('#line2'), `Line 2${inserted}`.padEnd(20, ' '));
        assert.equal(await caretOf('#line2'), 6 + inserted.length);

        await stepScreen('ArrowUp');
        assert.equal(await valueOf('#line1'), '');
        await page.click('#line1');
        await pasteKeys();
        assert.equal(await valueOf('#line1'), inserted);
    });
}

// Input methods and dead keys compose their characters in the box, which the
// page cannot refuse, and commit them at the end. A column, or the columns
// from and to which the selection goes.
for (const [name, line, columns, composing, committed, expected] of [
    ['a blank line takes a composed letter where the caret stands', 3, 8, ['\u00b4', '\u00e9'], '\u00e9',
        `${blanks(8)}\u00e9${blanks(11)}`],
    ['a stored word takes two composed letters after it', 1, 5, ['n', '\u00f1'], '\u00f1\u00f6',
        `Hello\u00f1\u00f6${blanks(13)}`],
    ['a letter composed in the middle of a line pushes its blanks out', 2, 4, ['\u00b4'], '\u00e1',
        `Line\u00e1 2${blanks(13)}`],
    ['two composed letters replace the one selected', 1, [1, 2], ['\u00b4'], '\u00e9\u00e8',
        `H\u00e9\u00e8llo${blanks(14)}`],
]) {
    test(`composing into a stored line: ${name}`, async () => {
        const box = `#line${line}`;
        const stored = await valueOf(box);
        const [from, to] = [columns, columns].flat();
        await clickAt(box, from);
        await page.keyboard.down('Shift');
        for (let k = from; k < to; ++k)
            await page.keyboard.press('ArrowRight');
        await page.keyboard.up('Shift');
        const input = await page.createCDPSession();
        for (const part of composing)
            await input.send('Input.imeSetComposition', { text: part, selectionStart: part.length, selectionEnd: part.length });
        await input.send('Input.insertText', { text: committed });
        await input.detach();
        assert.equal(await valueOf(box), expected);
        assert.equal(await caretOf(box), from + committed.length);
        assert.equal(await text('#storedLabel'), 'not stored');
        assert.equal(await text('#undoButton'), `Undo Typing in Line ${line}`);

        await page.click('#storeScreen');
        await stepScreen('ArrowUp');
        await stepScreen('ArrowDown');
        assert.equal(await valueOf(box), expected);
        assert.equal(await text('#storedLabel'), 'stored');

        for (let i = 0; i < 4; ++i)
            await page.click('#undoButton');
        assert.equal(await valueOf(box), stored);
    });
}

test('ASCII Entry puts its character into a stored line as typing does', async () => {
    await clickAt('#line2', 6);
    await clickAt('#line2', 6, 'right');
    await page.waitForFunction(() => document.querySelector('#asciiEntry').open);
    await answerAsciiEntry('66');
    assert.equal(await valueOf('#line2'), `Line 2B${blanks(13)}`);
    assert.equal(await text('#storedLabel'), 'not stored');
    assert.equal(await text('#undoButton'), 'Undo ASCII Entry in Line 2');
});

// The dialog takes the focus, and the box's selection is gone when it comes
// back: the character still goes where the selection stood.
test('ASCII Entry replaces the character of a key box reached by Tab', async () => {
    await page.click('#tab-keys');
    await page.focus('#key4');
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.$eval('#key5', (e) => [document.activeElement.id, e.selectionStart, e.selectionEnd]),
        ['key5', 0, 1]);
    await page.keyboard.press('ContextMenu');
    await page.waitForFunction(() => document.querySelector('#asciiEntry').open);
    await answerAsciiEntry('65');
    assert.equal(await valueOf('#key5'), 'A');
});

test('nothing was asked of another origin, and nothing went wrong', async () => {
    assert.deepEqual(opened.foreign, []);
    assert.deepEqual(opened.problems, []);
});
