// The page for keyboard and screen-reader users, in Chromium: axe-core finds
// no violation on any tab nor in the dialogs, and every control is reached by
// Tab and worked by keys alone.
//
//   node web/tests/a11y.test.mjs --site build/web/site [--chromium PATH]
//
// Exits 77 (skipped) where Chromium, the site, puppeteer-core or axe-core are
// missing.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { launch, openPage, pageTestSetup } from './browser.mjs';
import { serve } from './server.mjs';

const { options, puppeteer, skip } = await pageTestSetup('the accessibility tests', ['site']);
let axeSource;
try {
    axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
} catch {
    skip('axe-core is not installed: npm ci in web/');
}

const Tabs = ['general', 'settings', 'keys', 'screens', 'chars'];

let server;
let chromium;
let opened;
let page;

before(async () => {
    server = await serve(options.site);
    chromium = await launch(puppeteer, options.chromium);
    opened = await openPage(chromium.browser, server.origin);
    page = opened.page;
    // The page's policy refuses inline scripts, axe's among them; only here.
    await page.setBypassCSP(true);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.core === 'ready', { timeout: 20000 });
    await page.addScriptTag({ content: axeSource });
});

after(async () => {
    await chromium?.close();
    await server?.close();
});

// Each violation as one readable line: the rule, and where.
function violations() {
    return page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'] });
        return result.violations.map((v) =>
            `${v.id} (${v.impact}): ${v.help} at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
}

async function selectTab(name) {
    await page.click(`#tab-${name}`);
}

// What the focus is on: its id, else its tag, role and accessible name.
const focusedName = () => page.evaluate(() => {
    const e = document.activeElement;
    return e.id || `${e.tagName.toLowerCase()}:${e.getAttribute('aria-label') ?? e.textContent.trim()}`;
});

for (const name of Tabs) {
    test(`axe finds nothing wrong on the ${name} tab`, async () => {
        await selectTab(name);
        assert.deepEqual(await violations(), []);
    });
}

test('axe finds nothing wrong with ASCII Entry open', async () => {
    await selectTab('keys');
    await page.focus('#key0');
    await page.keyboard.press('ContextMenu');
    await page.waitForFunction(() => document.querySelector('#asciiEntry').open);
    assert.deepEqual(await violations(), []);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#asciiEntry').open);
});

test('axe finds nothing wrong with the progress dialog open', async () => {
    await selectTab('general');
    // The virtual terminal, slowed so that the dialog stays while axe looks.
    await page.evaluate(() => {
        document.querySelector('input[value=virtual]').click();
        const open = window.HTMLDialogElement.prototype.showModal;
        window.HTMLDialogElement.prototype.showModal = function () {
            open.call(this);
            window.kvlDialogShown = true;
        };
    });
    await page.evaluateHandle(() => {
        const write = WritableStreamDefaultWriter.prototype.write;
        window.kvlHold = new Promise((resolve) => { window.kvlRelease = resolve; });
        WritableStreamDefaultWriter.prototype.write = async function (chunk) {
            await window.kvlHold;
            return write.call(this, chunk);
        };
    });
    await page.click('#downloadMenu button');
    await page.waitForFunction(() => document.querySelector('dialog.download-progress[open]'));
    assert.deepEqual(await violations(), []);
    await page.evaluate(() => window.kvlRelease());
    await page.waitForFunction(() => !document.querySelector('dialog.download-progress'), { timeout: 20000 });
});

// Tab from the chosen tab stops at every control of its panel, once for a
// group of radio buttons and once for the dot grid, and leaves it after the last.
for (const name of Tabs) {
    test(`Tab goes through every control of the ${name} tab`, async () => {
        await selectTab(name);
        await page.focus(`#tab-${name}`);
        const reached = [];
        for (;;) {
            await page.keyboard.press('Tab');
            const where = await page.evaluate((id) => {
                const e = document.activeElement;
                if (!document.getElementById(id).contains(e))
                    return null;
                e.dataset.reached = 'yes';
                return e.tagName;
            }, name);
            if (where === null)
                break;
            reached.push(where);
            assert.ok(reached.length < 100, 'Tab never leaves the panel');
        }
        const missed = await page.evaluate((id) => {
            const panel = document.getElementById(id);
            const controls = panel.querySelectorAll('button, input, select, textarea, summary, [tabindex]');
            const wasReached = (e) => e.dataset.reached === 'yes'
                || (e.type === 'radio' && [...panel.querySelectorAll(`input[name="${e.name}"]`)].some((r) => r.dataset.reached))
                || (e.classList.contains('dot') && [...panel.querySelectorAll('.dot')].some((d) => d.dataset.reached));
            const missing = [...controls]
                .filter((e) => !e.disabled && e.offsetParent !== null && !wasReached(e))
                .map((e) => e.outerHTML.slice(0, 80));
            for (const e of panel.querySelectorAll('[data-reached]'))
                delete e.dataset.reached;
            return missing;
        }, name);
        assert.deepEqual(missed, []);
        assert.ok(reached.every((tag) => ['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'SUMMARY'].includes(tag)),
            `reached ${reached.join(', ')}`);
    });
}

test('the arrow keys, Home and End move between the tabs', async () => {
    await selectTab('general');
    await page.focus('#tab-general');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedName(), 'tab-settings');
    assert.equal(await page.$eval('#settings', (e) => e.hidden), false);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedName(), 'tab-chars');
    await page.keyboard.press('Home');
    assert.equal(await focusedName(), 'tab-general');
    await page.keyboard.press('End');
    assert.equal(await focusedName(), 'tab-chars');
    // Tab from the chosen tab goes into its panel.
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(), 'button:Row 1, column 1');
});

test('a dot is set by Space and a button pressed by Enter', async () => {
    await selectTab('chars');
    await page.focus('#dotGrid .dot');
    const pressed = () => page.$eval('#dotGrid .dot', (d) => d.getAttribute('aria-pressed'));
    const before = await pressed();
    await page.keyboard.press('Space');
    assert.notEqual(await pressed(), before);
    await page.focus('#storeCharacter');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#charStoredLabel', (e) => e.textContent), 'stored');
    await page.focus('#undoButton');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#charStoredLabel', (e) => e.textContent), 'not stored');
});

test('a radio button and a check box are worked by keys', async () => {
    await selectTab('settings');
    await page.focus('input[name=kvlBaudRate]:checked');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.$eval('input[name=kvlBaudRate]:checked', (e) => e.value), '1');
    await page.focus('#backlightOn');
    const was = await page.$eval('#backlightOn', (e) => e.checked);
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#backlightOn', (e) => e.checked), !was);
});

test('nothing was asked of another origin, and nothing went wrong', async () => {
    assert.deepEqual(opened.foreign, []);
    assert.deepEqual(opened.problems, []);
});
