// The downloads through the browser's serial port, in Chromium: a fake
// navigator.serial records every write, its time, the open's options and the
// close, and can hold the line or lose the port; the virtual terminal takes
// the same steps. Everything sent must be the core's steps, byte for byte.
//
//   node web/tests/serial.test.mjs --site build/web/site --sample tests/uart/sample.kvl
//        [--kvlctl KVLCTL --kvlctl-capture web_kvlctl_capture] [--chromium PATH]
//
// Exits 77 (skipped) where Chromium, the site or the test's npm packages are
// missing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, openPage, pageTestSetup } from './browser.mjs';
import { serve } from './server.mjs';

const { options, puppeteer } = await pageTestSetup('the serial port\'s tests', ['site', 'sample']);

const sample = Buffer.from(readFileSync(options.sample)).toString('latin1');

// Runs in the page before its own scripts: one fake port behind
// navigator.serial, configured through window.kvlSerial.config.
function fakeSerial() {
    const log = [];
    const config = { mode: 'normal', after: Infinity, delay: 0 };
    let written = 0;
    const now = () => performance.now();
    const serial = new EventTarget();
    class FakePort extends EventTarget {
        constructor() {
            super();
            this.writable = null;
        }

        getInfo() {
            return { usbVendorId: 0x1234, usbProductId: 0xabcd };
        }

        async open(openOptions) {
            if (this.writable)
                throw new DOMException('The port is already open.', 'InvalidStateError');
            log.push({ what: 'open', options: { ...openOptions }, t: now() });
            this.writable = new WritableStream({
                write: (chunk, controller) => {
                    const bytes = String.fromCharCode(...chunk);
                    written += 1;
                    if (config.mode === 'held' && written > config.after) {
                        log.push({ what: 'held', bytes, t: now() });
                        // As Chromium's port does, the writer's abort ends the held write.
                        return new Promise((resolve, reject) => {
                            controller.signal.addEventListener('abort', () => {
                                log.push({ what: 'aborted', t: now() });
                                reject(controller.signal.reason);
                            });
                        });
                    }
                    if (config.mode === 'disconnect' && written > config.after) {
                        log.push({ what: 'lost', bytes, t: now() });
                        const lost = new Event('disconnect', { bubbles: true });
                        this.dispatchEvent(lost);
                        serial.dispatchEvent(new Event('disconnect'));
                        throw new DOMException('The device has been lost.', 'NetworkError');
                    }
                    log.push({ what: 'write', bytes, t: now() });
                    if (config.delay)
                        return new Promise((resolve) => setTimeout(resolve, config.delay));
                    return undefined;
                },
                close: () => {
                    log.push({ what: 'drain', t: now() });
                },
            });
        }

        async close() {
            if (this.writable?.locked)
                throw new TypeError('The port\'s writable stream is locked.');
            log.push({ what: 'close', t: now() });
            this.writable = null;
        }
    }
    const port = new FakePort();
    serial.requestPort = async () => {
        log.push({ what: 'request', t: now() });
        return port;
    };
    serial.getPorts = async () => [];
    Object.defineProperty(Navigator.prototype, 'serial', { configurable: true, get: () => serial });
    window.kvlSerial = {
        log,
        config,
        reset(settings) {
            log.length = 0;
            written = 0;
            Object.assign(config, { mode: 'normal', after: Infinity, delay: 0 }, settings);
        },
    };
}

function noSerial() {
    delete Navigator.prototype.serial;
}

let server;
let chromium;

before(async () => {
    server = await serve(options.site);
    chromium = await launch(puppeteer, options.chromium);
});

after(async () => {
    await chromium?.close();
    await server?.close();
});

// The page with the General tab and the Download menu mounted in containers
// of the test's own, editing the sample file.
async function downloadsPage(inject) {
    const opened = await openPage(chromium.browser, server.origin);
    await opened.page.evaluateOnNewDocument(inject);
    await opened.page.reload({ waitUntil: 'load' });
    await opened.page.waitForFunction(() => document.body.dataset.core === 'ready', { timeout: 20000 });
    // The page mounts its own General tab as well; the previews go to the one
    // mounted last, which must be the test's.
    await opened.page.waitForFunction(() => document.querySelector('.download-status'), { timeout: 3000 })
        .catch(() => {});
    await opened.page.evaluate(async (record) => {
        const { core } = await import(new URL('/core.mjs', location.href).href);
        const { mountDownloads } = await import(new URL('/downloads.mjs', location.href).href);
        const general = Object.assign(document.createElement('section'), { id: 'test-general' });
        const downloadMenu = Object.assign(document.createElement('div'), { id: 'test-menu' });
        document.body.append(general, downloadMenu);
        window.kvlEditing = {
            record,
            settings: core.SettingsFromRecord(record),
            lines: core.ScreenWorkingCopy(record, 1),
            pixels: core.CharacterWorkingCopy(record, 0, 2),
            character: 2,
        };
        mountDownloads({ general, downloadMenu, current: () => ({ ...window.kvlEditing }) });
    }, sample);
    return opened;
}

async function click(page, scope, caption) {
    const found = await page.$$(`${scope} button, ${scope} label`);
    for (const handle of found) {
        const text = await handle.evaluate((node) => node.textContent.trim());
        if (text === caption || text.startsWith(`${caption} `)) {
            await handle.click();
            return;
        }
    }
    assert.fail(`no "${caption}" in ${scope}`);
}

async function finished(page, timeout = 15000) {
    await page.waitForFunction(
        () => !document.querySelector('dialog.download-progress') &&
            document.querySelector('#test-menu .download-status').textContent !== '',
        { timeout },
    );
    return page.$eval('#test-menu .download-status', (status) => status.textContent);
}

async function download(page, caption, settings = {}, timeout = undefined) {
    await page.evaluate((settings) => window.kvlSerial.reset(settings), settings);
    await click(page, '#test-menu', caption);
    const outcome = await finished(page, timeout);
    const log = await page.evaluate(() => window.kvlSerial.log);
    return { outcome, log };
}

// What the port must see for these steps when nothing fails: each open, each
// write (one per byte, or the block), and each drain and close.
function expectedEvents(steps) {
    const events = [];
    let open = false;
    for (const step of steps) {
        if (step.kind === 'Open') {
            events.push('open');
            open = true;
        } else if (step.kind === 'Write') {
            for (const bytes of step.block ? [step.bytes] : [...step.bytes])
                events.push(`write ${JSON.stringify(bytes)}`);
        } else if (step.kind === 'Close' && open) {
            events.push('drain', 'close');
            open = false;
        }
    }
    if (open)
        events.push('drain', 'close');
    return events;
}

function eventsOf(log) {
    return log.filter((e) => e.what !== 'request')
        .map((e) => (e.what === 'write' ? `write ${JSON.stringify(e.bytes)}` : e.what));
}

async function steps(page, body) {
    return page.evaluate(`(async () => {
        const { core } = await import(new URL('/core.mjs', location.href).href);
        const editing = window.kvlEditing;
        return (${body})(core, editing);
    })()`);
}

let page;
let opened;
const words = {};

test('the General tab connects a port, and each download sends the core\'s steps at 8N1', async () => {
    opened = await downloadsPage(fakeSerial);
    page = opened.page;
    Object.assign(words, await steps(page, (core) => ({
        complete: core.DownloadCompleteMessage,
        screensComplete: core.ScreensCompleteMessage,
        failed: core.WriteFailedMessage,
        cancelled: core.CancelledMessage,
        allComplete: core.DownloadAllCompleteMessage,
        deadline: core.WriteDeadline,
    })));

    await click(page, '#test-general', 'Connect…');
    await page.waitForFunction(
        () => document.querySelector('#test-general .connected-port').textContent.includes('1234:abcd'));
    await click(page, '#test-general', '2400');

    const settings = await download(page, 'Download Settings/Keys');
    assert.equal(settings.outcome, words.complete);
    const settingsSteps = await steps(page,
        (core, editing) => core.SettingsWire(core.SettingsBlock(editing.settings).value));
    assert.deepEqual(eventsOf(settings.log), expectedEvents(settingsSteps));
    assert.equal(settings.log.filter((e) => e.what === 'write').length, 1);
    assert.deepEqual(settings.log.find((e) => e.what === 'open').options,
        { baudRate: 2400, dataBits: 8, parity: 'none', stopBits: 1, flowControl: 'none' });

    const screens = await download(page, 'Download Screens');
    assert.equal(screens.outcome, words.screensComplete);
    const screensSteps = await steps(page, (core, editing) => core.ScreensWire(editing.record));
    const expected = expectedEvents(screensSteps);
    assert.deepEqual(eventsOf(screens.log), expected);
    assert.ok(expected.filter((e) => e === 'open').length > 1);
    assert.ok(screens.log.filter((e) => e.what === 'open').every((e) => e.options.baudRate === 2400));
});

test('the Custom Chars download pauses 400 ms before each character set', async () => {
    const chars = await download(page, 'Download Custom Chars');
    assert.equal(chars.outcome, words.complete);
    const charSteps = await steps(page, (core, editing) => core.CustomCharsWire(editing.record));
    assert.deepEqual(eventsOf(chars.log), expectedEvents(charSteps));
    // Each event comes no sooner than the pauses of the steps before it.
    const sent = chars.log.filter((e) => e.what !== 'request');
    let at = -1;
    let paused = 0;
    let checked = 0;
    for (const step of charSteps) {
        if (step.kind === 'Pause')
            paused += step.milliseconds;
        const events = step.kind === 'Open' || step.kind === 'Write' ? 1 : 0;
        for (let i = 0; i < events; ++i) {
            at += 1;
            if (paused > 0 && at > 0) {
                assert.ok(sent[at].t - sent[at - 1].t >= paused - 20,
                    `${sent[at].t - sent[at - 1].t} ms before event ${at}, not ${paused}`);
                checked += 1;
            }
            paused = 0;
            if (step.kind === 'Write')
                at += step.block ? 0 : step.bytes.length - 1;
        }
    }
    assert.ok(checked > 0);
    assert.ok(sent.at(-1).t - sent[0].t >= charSteps.filter((s) => s.kind === 'Pause').length * 400 - 20);
});

test('Download All sends the screens, the characters, then the settings, as the core\'s steps, under one progress dialog', async () => {
    await page.evaluate(() => {
        window.kvlProgressDialogs = 0;
        new MutationObserver((changes) => {
            for (const change of changes) {
                for (const node of change.addedNodes) {
                    if (node.matches?.('dialog.download-progress'))
                        window.kvlProgressDialogs += 1;
                }
            }
        }).observe(document.body, { childList: true });
    });
    const all = await download(page, 'Download All');
    assert.equal(all.outcome, words.allComplete);
    const wires = await steps(page, (core, editing) => {
        const block = core.SettingsBlock(editing.settings).value;
        return {
            all: core.DownloadAllWire(editing.record, block),
            parts: [...core.ScreensWire(editing.record), ...core.CustomCharsWire(editing.record),
                ...core.SettingsWire(block)],
        };
    });
    assert.deepEqual(wires.all, wires.parts);
    assert.deepEqual(eventsOf(all.log), expectedEvents(wires.all));
    assert.equal(all.log.filter((e) => e.what === 'write').at(-1).bytes.length, 34);
    assert.ok(all.log.filter((e) => e.what === 'open').every((e) => e.options.baudRate === 2400));
    assert.equal(await page.evaluate(() => window.kvlProgressDialogs), 1);
});

test('Cancel and Esc stop before the next byte, and nothing else starts meanwhile', async () => {
    for (const how of ['button', 'Escape']) {
        await page.evaluate(() => window.kvlSerial.reset({ delay: 15 }));
        await click(page, '#test-menu', 'Download Screens');
        await page.waitForFunction(() => window.kvlSerial.log.filter((e) => e.what === 'write').length >= 10);
        const step = await page.$eval('dialog.download-progress .download-step', (p) => p.textContent);
        assert.match(step, /^Screen \d+ \(\d+ of \d+\)$/);
        assert.deepEqual(await page.$$eval('#test-menu button', (buttons) => buttons.map((b) => b.disabled)),
            [true, true, true, true]);
        await click(page, '#test-menu', 'Download Settings/Keys').catch(() => {});
        await page.evaluate(() => {
            window.kvlCancelAt = null;
            const mark = () => {
                window.kvlCancelAt ??= performance.now();
            };
            document.querySelector('dialog.download-progress button').addEventListener('click', mark, { capture: true });
            document.addEventListener('keydown', mark, { capture: true, once: true });
        });
        if (how === 'button')
            await click(page, 'dialog.download-progress', 'Cancel');
        else
            await page.keyboard.press('Escape');
        assert.equal(await finished(page), words.cancelled, how);
        const { log, cancelAt } = await page.evaluate(() => ({ log: window.kvlSerial.log, cancelAt: window.kvlCancelAt }));
        const writes = log.filter((e) => e.what === 'write');
        assert.ok(writes.length < 84 * 2, how);
        assert.ok(cancelAt !== null, how);
        assert.deepEqual(writes.filter((e) => e.t > cancelAt), [], `${how}: writes after the cancel`);
        assert.equal(log.at(-1).what, 'close', how);
        assert.equal(log.filter((e) => e.what === 'write' && e.bytes.length > 1).length, 0, how);
    }
});

test('a line held for the deadline fails the write, and nothing more is sent', async () => {
    const held = await download(page, 'Download Screens', { mode: 'held', after: 5 });
    assert.equal(held.outcome, words.failed);
    const heldAt = held.log.findIndex((e) => e.what === 'held');
    assert.equal(heldAt, 6);
    const waited = held.log.at(-1).t - held.log[heldAt].t;
    assert.ok(waited >= words.deadline - 50 && waited < words.deadline + 1500, `${waited} ms`);
    assert.deepEqual(held.log.slice(heldAt + 1).map((e) => e.what), ['aborted', 'close']);
});

test('a port lost during a download fails the write, and nothing more is sent', async () => {
    const lost = await download(page, 'Download Screens', { mode: 'disconnect', after: 7 });
    assert.equal(lost.outcome, words.failed);
    const lostAt = lost.log.findIndex((e) => e.what === 'lost');
    assert.equal(lost.log.filter((e) => e.what === 'write').length, 7);
    assert.ok(!lost.log.slice(lostAt).some((e) => e.what === 'write' || e.what === 'open'));
});

test('the Settings download and Download All refuse a terminal speed the block cannot carry before opening', async () => {
    await page.evaluate(() => {
        window.kvlEditing.settings = { ...window.kvlEditing.settings, kvlBaudRate: -1 };
    });
    const refused = await download(page, 'Download Settings/Keys');
    const message = await steps(page, (core, editing) => {
        const block = core.SettingsBlock(editing.settings);
        return block.ok ? null : block.message;
    });
    assert.ok(message);
    assert.equal(refused.outcome, message);
    assert.deepEqual(refused.log, []);
    // Download All sends the settings last, but refuses them before the screens go.
    const refusedAll = await download(page, 'Download All');
    assert.equal(refusedAll.outcome, message);
    assert.deepEqual(refusedAll.log, []);
});

// The sample's settings and keys, every screen stored and every character of
// every set, as kvlctl's text.
function fullConfigurationText() {
    const shown = spawnSync(options.kvlctl, ['show', options.sample], { encoding: 'latin1' });
    assert.equal(shown.status, 0, shown.stderr);
    let text = shown.stdout.slice(0, shown.stdout.indexOf('Screen 0'));
    for (let i = 0; i < 95; ++i) {
        text += `Screen ${i}\n`;
        for (let k = 0; k < 4; ++k)
            text += `  |${`S${i} L${k + 1} ${'abcdefghij~!'.slice(0, (i + k) % 13)}`.slice(0, 20)}|\n`;
        text += '\n';
    }
    for (let set = 0; set < 8; ++set) {
        text += `Character set ${set}\n`;
        for (let c = 0; c < 8; ++c) {
            text += `  Character ${c} (code ${128 + c})\n`;
            for (let row = 0; row < 8; ++row) {
                const bits = (set * 8 + c + row * 7) % 32;
                text += `    ${[4, 3, 2, 1, 0].map((b) => ((bits >> b) & 1 ? '#' : '.')).join('')}\n`;
            }
        }
        text += '\n';
    }
    return text;
}

const PauseGap = 300;

// The fake port's log as web_kvlctl_capture writes what a port saw: opens,
// closes, the bytes of consecutive writes together, and a pause where nothing
// was written for PauseGap ms while the port was open.
function portEvents(log) {
    const events = [];
    let last = null;
    const hex = (bytes) => [...bytes].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
    for (const entry of log) {
        if (entry.what === 'open') {
            events.push({ event: 'open' });
            last = entry.t;
            continue;
        }
        if (entry.what !== 'write' && entry.what !== 'close')
            continue;
        if (last !== null && entry.t - last >= PauseGap)
            events.push({ event: 'pause' });
        if (entry.what === 'close') {
            events.push({ event: 'close' });
            last = null;
        } else if (events.at(-1)?.event === 'bytes') {
            events.at(-1).hex += hex(entry.bytes);
            last = entry.t;
        } else {
            events.push({ event: 'bytes', hex: hex(entry.bytes) });
            last = entry.t;
        }
    }
    return events;
}

test('a full configuration goes out as kvlctl download all sends it, by the three downloads and by Download All: the bytes, opens, closes and pauses',
    { skip: !(options.kvlctl && options['kvlctl-capture']) && 'needs --kvlctl and --kvlctl-capture' },
    async (t) => {
        const folder = mkdtempSync(join(tmpdir(), 'kvl-serial-'));
        try {
            const file = join(folder, 'full.kvl');
            const built = spawnSync(options.kvlctl, ['build', '-', '-o', file],
                { input: Buffer.from(fullConfigurationText(), 'latin1'), encoding: 'utf8' });
            assert.equal(built.status, 0, built.stderr);
            const shown = spawnSync(options.kvlctl, ['show', file], { encoding: 'latin1' }).stdout;
            assert.equal(shown.match(/^Screen \d+$/gm).length, 95);
            assert.equal(shown.match(/^ {2}Character \d \(code \d+\)$/gm).length, 64);

            const captured = spawnSync(options['kvlctl-capture'], [options.kvlctl, file],
                { encoding: 'utf8', maxBuffer: 1 << 24 });
            if (captured.status === 77) {
                t.skip(captured.stderr.trim());
                return;
            }
            assert.equal(captured.status, 0, captured.stderr);
            const kvlctl = JSON.parse(captured.stdout);
            assert.equal(kvlctl.status, 0, captured.stderr);

            await page.evaluate(async (record) => {
                const { core } = await import(new URL('/core.mjs', location.href).href);
                window.kvlEditingBefore = window.kvlEditing;
                window.kvlEditing = { ...window.kvlEditing, record, settings: core.SettingsFromRecord(record) };
            }, readFileSync(file).toString('latin1'));
            const sent = [];
            for (const [caption, outcome] of [['Download Screens', words.screensComplete],
                ['Download Custom Chars', words.complete], ['Download Settings/Keys', words.complete]]) {
                const done = await download(page, caption, {}, 90000);
                assert.equal(done.outcome, outcome, caption);
                sent.push(...portEvents(done.log));
            }
            const count = (events, kind) => events.filter((e) => e.event === kind).length;
            assert.equal(count(kvlctl.events, 'open'), 95 + 1 + 1);
            assert.equal(count(kvlctl.events, 'pause'), 8);
            assert.deepEqual(sent, kvlctl.events);

            const all = await download(page, 'Download All', {}, 90000);
            assert.equal(all.outcome, words.allComplete);
            assert.deepEqual(portEvents(all.log), kvlctl.events);
        } finally {
            await page.evaluate(() => {
                window.kvlEditing = window.kvlEditingBefore ?? window.kvlEditing;
            });
            rmSync(folder, { recursive: true, force: true });
        }
    });

test('the virtual terminal stores the downloaded screens and shows a preview', async () => {
    await click(page, '#test-general', 'Virtual terminal (in this page)');
    const screens = await download(page, 'Download Screens');
    assert.equal(screens.outcome, words.screensComplete);
    assert.deepEqual(screens.log, []);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kvl-preview', { detail: { kind: 'screen' } })));
    assert.equal(await finished(page), words.complete);
    const terminal = await steps(page, async (core, editing) => {
        const { virtualTerminal } = await import(new URL('/virtualterminal.mjs', location.href).href);
        const stored = virtualTerminal().eepromRecord();
        return {
            same: JSON.stringify(core.ScreensWire(stored)) === JSON.stringify(core.ScreensWire(editing.record)),
            shown: virtualTerminal().display().lines,
            expected: core.ScreenWorkingCopy(editing.record, 1),
            eeprom: document.querySelector('#test-general .virtual-eeprom').textContent,
            text: core.ConfigurationText(stored, false),
        };
    });
    assert.equal(terminal.same, true);
    assert.deepEqual(terminal.shown, terminal.expected);
    assert.equal(terminal.eeprom, terminal.text);
    await page.waitForSelector('#test-general .virtual-lcd canvas');
    assert.deepEqual(opened.foreign, []);
    assert.deepEqual(opened.problems, []);
});

test('the page is installable: its manifest, and a service worker that keeps the files', async () => {
    const offline = await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.ready;
        const manifest = await (await fetch(document.querySelector('link[rel="manifest"]').href)).json();
        let kept = [];
        for (let i = 0; i < 50 && kept.length < 2; ++i) {
            const cache = await caches.open((await caches.keys())[0] ?? 'none');
            kept = (await cache.keys()).map((r) => new URL(r.url).pathname)
                .filter((path) => path === '/index.html' || path === '/kvlcore.wasm');
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        return { active: Boolean(registration.active), manifest, kept };
    });
    assert.equal(offline.active, true);
    assert.equal(offline.manifest.display, 'standalone');
    assert.ok(offline.manifest.icons.some((icon) => icon.src === 'icon.svg'));
    assert.deepEqual(offline.kept.sort(), ['/index.html', '/kvlcore.wasm']);
    assert.deepEqual(opened.foreign, []);
    assert.deepEqual(opened.problems, []);
});

test('without navigator.serial the General tab says so once, and the virtual terminal works', async () => {
    const plain = await downloadsPage(noSerial);
    const notes = await plain.page.$$eval('#test-general .no-serial', (notes) => notes.map((n) => n.textContent));
    assert.equal(notes.length, 1);
    assert.match(notes[0], /Chrome or Edge/);
    assert.match(notes[0], /virtual terminal/);
    assert.equal(await plain.page.$eval('#test-general input[value="virtual"]', (input) => input.checked), true);
    await plain.page.evaluate(() => window.dispatchEvent(new CustomEvent('kvl-preview', { detail: { kind: 'character' } })));
    const outcome = await plain.page.waitForFunction(
        () => !document.querySelector('dialog.download-progress') &&
            document.querySelector('#test-menu .download-status').textContent,
    );
    assert.equal(await outcome.jsonValue(), words.complete);
    assert.deepEqual(plain.foreign, []);
    assert.deepEqual(plain.problems, []);
    await plain.page.close();
});
