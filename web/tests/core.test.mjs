// The core as WebAssembly, in Chromium, against the native programs: a file
// opened and saved, the text both ways, the wire's steps, the undo history and
// the terminal model give what kvlctl and the native core give.
//
//   node web/tests/core.test.mjs --site build/web/site --kvlctl KVLCTL
//        --native-wire WEB_NATIVE_WIRE --sample tests/uart/sample.kvl [--chromium PATH]
//
// Exits 77 (skipped) where Chromium, the site or the test's npm packages are
// missing.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, openPage, pageTestSetup } from './browser.mjs';
import { serve } from './server.mjs';

const { options, puppeteer } = await pageTestSetup('the page\'s core tests',
    ['site', 'kvlctl', 'native-wire', 'sample']);

// Bytes as the core's strings: char codes 0 to 255.
const latin1 = (buffer) => Buffer.from(buffer).toString('latin1');

const sample = latin1(readFileSync(options.sample));
const kvlctl = (args, input) => {
    const run = spawnSync(options.kvlctl, args, { input: input && Buffer.from(input, 'latin1') });
    return { status: run.status, out: latin1(run.stdout), err: latin1(run.stderr) };
};
const nativeWire = JSON.parse(execFileSync(options['native-wire'], [options.sample], { encoding: 'utf8' }));

const work = mkdtempSync(join(tmpdir(), 'kvl-web-test-'));
let server;
let chromium;
let opened;

// Runs body(core, ...args) in the page; an error comes back as a value, so
// that its name and message arrive as the page saw them. An expression, not
// a function built in the page, which the page's policy forbids.
async function inPage(body, ...args) {
    return opened.page.evaluate(`(async () => {
        const { core } = await import(new URL('/core.mjs', location.href).href);
        const body = (${body.toString()});
        try {
            return { value: await body(core, ...${JSON.stringify(args)}) };
        } catch (e) {
            return { error: { name: e.name, message: e.message, line: e.line, column: e.column } };
        }
    })()`);
}

async function value(body, ...args) {
    const result = await inPage(body, ...args);
    if (result.error)
        assert.fail(`${result.error.name}: ${result.error.message}`);
    return result.value;
}

async function error(body, ...args) {
    const result = await inPage(body, ...args);
    assert.ok(result.error, `no error, but ${JSON.stringify(result.value)}`);
    return result.error;
}

before(async () => {
    server = await serve(options.site);
    chromium = await launch(puppeteer, options.chromium);
    opened = await openPage(chromium.browser, server.origin);
});

after(async () => {
    await chromium?.close();
    await server?.close();
    rmSync(work, { recursive: true, force: true });
});

test('the page loads the core from its own origin alone, without errors', async () => {
    assert.equal(await opened.page.$eval('body', (body) => body.dataset.core), 'ready');
    assert.deepEqual(opened.foreign, []);
    assert.deepEqual(opened.problems, []);
});

test('a file opened and saved is the same bytes', async () => {
    assert.deepEqual(await value((core, bytes) => core.RecordFromFileBytes(bytes), sample), { ok: true, value: sample });
    const array = await value(
        (core, bytes) => core.RecordFromFileBytes(Uint8Array.from(bytes, (c) => c.charCodeAt(0))).value,
        sample,
    );
    assert.equal(array, sample);
});

test('every byte value crosses both ways unchanged', async () => {
    let bytes = '';
    for (let i = 0; i < sample.length; ++i)
        bytes += String.fromCharCode((i * 7) & 0xff);
    assert.equal(await value((core, bytes) => core.RecordFromFileBytes(bytes).value, bytes), bytes);
});

test('a file of one record and less than another is read as its first record', async () => {
    for (const extra of ['\x00', 'x'.repeat(sample.length - 1)])
        assert.equal(await value((core, bytes) => core.RecordFromFileBytes(bytes).value, sample + extra), sample);
});

test('a file of any other size is refused with the core message', async () => {
    for (const bytes of [sample.slice(0, -1), '', sample + sample]) {
        const refused = await value((core, bytes) => core.RecordFromFileBytes(bytes), bytes);
        assert.equal(refused.ok, false);
        assert.equal(refused.name, 'NotKvlFileError');
        assert.equal(refused.message, 'Not a valid KVL file. Please select another file.');
        assert.equal(
            refused.message,
            await value((core) => core.NotKvlFileMessage),
        );
    }
});

test('show and show --all are the text kvlctl show writes', async () => {
    for (const all of [false, true]) {
        const shown = kvlctl(all ? ['show', '--all', options.sample] : ['show', options.sample]);
        assert.equal(shown.status, 0, shown.err);
        const text = await value((core, record, all) => core.ConfigurationText(record, all), sample, all);
        assert.equal(text, shown.out);
    }
});

test('a text reads as the record kvlctl build writes', async () => {
    const text = kvlctl(['show', '--all', options.sample]).out;
    const output = join(work, 'built.kvl');
    const built = kvlctl(['build', '-', '-o', output], text);
    assert.equal(built.status, 0, built.err);
    const written = latin1(readFileSync(output));
    const empty = '\x00'.repeat(sample.length);
    const record = await value((core, text, base) => core.ConfigurationFromText(text, base).value, text, empty);
    assert.equal(record, written);
});

test('a text error is kvlctl build\'s "LINE:COL: expected ..."', async () => {
    const empty = '\x00'.repeat(sample.length);
    for (const text of ['', 'Settings\n  Terminal speed: fast\n', 'Screen 0\n  |abc\n', 'Screen 99\n']) {
        const refused = kvlctl(['build', '-', '-o', '/dev/null'], text);
        assert.equal(refused.status, 2);
        const prefix = 'kvlctl: <stdin>:';
        assert.ok(refused.err.startsWith(prefix), refused.err);
        const failure = await value((core, text, base) => core.ConfigurationFromText(text, base), text, empty);
        assert.equal(failure.ok, false);
        assert.equal(failure.name, 'TextError');
        assert.equal(failure.message + '\n', refused.err.slice(prefix.length));
        assert.equal(`${failure.line}:${failure.column}:`, failure.message.match(/^\d+:\d+:/)[0]);
    }
});

test('the steps of each download are the native core\'s', async () => {
    const steps = await value(
        (core, record, screen, set, character) => ({
            settings: core.SettingsWire(core.SettingsBlock(core.SettingsFromRecord(record)).value),
            screens: core.ScreensWire(record),
            chars: core.CustomCharsWire(record),
            all: core.DownloadAllWire(record, core.SettingsBlock(core.SettingsFromRecord(record)).value),
            screenPreview: core.ScreenPreviewWire(core.ScreenWorkingCopy(record, screen)),
            characterPreview: core.CharacterPreviewWire(
                character,
                core.CharacterWorkingCopy(record, set, character),
            ),
        }),
        sample,
        nativeWire.screen,
        nativeWire.charSet,
        nativeWire.character,
    );
    for (const name of ['settings', 'screens', 'chars', 'all', 'screenPreview', 'characterPreview']) {
        assert.ok(nativeWire[name].length > 0, name);
        assert.deepEqual(steps[name], nativeWire[name], name);
    }
    assert.ok(nativeWire.screens.some((step) => step.kind === 'Write' && step.bytes.length > 0));
});

test('the wire\'s words and deadline are the core\'s', async () => {
    const words = await value((core) => ({
        complete: core.DownloadCompleteMessage,
        failed: core.WriteFailedMessage,
        unavailable: core.PortUnavailableMessage,
        cancelled: core.CancelledMessage,
        deadline: core.WriteDeadline,
    }));
    assert.deepEqual(words, {
        complete: 'Download complete.',
        failed: 'Comm port write failed. Download incomplete.',
        unavailable: 'Comm port unavailable. Please select another.',
        cancelled: 'Download cancelled.',
        deadline: 3000,
    });
});

test('undo and redo through the edit history restore the state', async () => {
    const outcome = await value((core, record) => {
        const start = {
            record,
            settings: core.SettingsFromRecord(record),
            screen: 5,
            lines: core.ScreenWorkingCopy(record, 5),
            screenShownStored: false,
            charSet: 0,
            character: 0,
            pixels: core.CharacterWorkingCopy(record, 0, 0),
            characterShownStored: true,
        };
        const history = core.EditHistory.started(start);
        try {
            const typed = { ...start, lines: ['H', '', '', ''] };
            history.record(typed, 'Typing in Line 1', 'line 1');
            history.record({ ...typed, lines: ['Hi', '', '', ''] }, 'Typing in Line 1', 'line 1');
            const lines = history.state().lines;
            const stored = {
                ...history.state(),
                record: core.StoreScreenLines(record, 5, lines),
                screenShownStored: true,
            };
            history.record(stored, 'Store Screen 5');
            const steps = history.stepCount();
            const undoName = history.undoName();
            const undone = history.undo();
            const undoneTyping = history.undo();
            const redoName = history.redoName();
            history.redo();
            const redone = history.redo();
            return {
                steps,
                undoName,
                redoName,
                undoneLines: undone.lines,
                undoneRecordKept: undone.record === record,
                startAgain: JSON.stringify(undoneTyping) === JSON.stringify(start),
                redoneEqual: JSON.stringify(redone) === JSON.stringify(stored),
                storedLines: core.ScreenWorkingCopy(redone.record, 5),
                canRedo: history.canRedo(),
            };
        } finally {
            history.delete();
        }
    }, sample);
    assert.deepEqual(outcome, {
        steps: 2,
        undoName: 'Store Screen 5',
        redoName: 'Typing in Line 1',
        undoneLines: ['Hi', '', '', ''],
        undoneRecordKept: true,
        startAgain: true,
        redoneEqual: true,
        storedLines: ['Hi                  ', '                    ', '                    ', '                    '],
        canRedo: false,
    });
});

test('the settings and their ranges are the core\'s', async () => {
    const settings = await value((core, record) => {
        const values = core.SettingsFromRecord(record);
        return {
            numeric: core.NumericSettings(),
            again: core.StoreSettings(values, record) === record,
            block: core.SettingsBlock(values).value.length,
        };
    }, sample);
    assert.equal(settings.again, true);
    assert.equal(settings.block, 34);
    assert.deepEqual(
        settings.numeric.map((s) => [s.field, s.minimum, s.maximum, s.initial]),
        [
            ['powerupDelay', 0, 255, '1'],
            ['bellLength', 0, 255, '100'],
            ['keyscanInterval', 20, 255, '32'],
            ['keyBeepLength', 0, 255, '50'],
            ['keyStrobeTime', 0, 255, '100'],
        ],
    );
});

test('the core\'s refusals of what the user gave arrive as answers with its message', async () => {
    const speed = await value((core, record) => {
        const values = { ...core.SettingsFromRecord(record), kvlBaudRate: -1 };
        return core.SettingsBlock(values);
    }, sample);
    assert.deepEqual(speed, {
        ok: false,
        name: 'TerminalSpeedError',
        message: 'Select the terminal\'s speed on the Settings tab before downloading the settings.',
    });
    const number = await value((core, record) => {
        const values = { ...core.SettingsFromRecord(record), bellLength: 'abc' };
        return core.SettingsBlock(values);
    }, sample);
    assert.deepEqual(number, { ok: false, name: 'ConvertError', message: '\'abc\' is not a valid integer value' });
    assert.deepEqual(await value((core) => [core.StrToInt('12x'), core.StrToInt(' $1F')]), [
        { ok: false, name: 'ConvertError', message: '\'12x\' is not a valid integer value' },
        { ok: true, value: 31 },
    ]);
    // A box's text: a character of a byte is quoted as itself, one with none as "?".
    assert.deepEqual(await value((core) => [core.StrToInt('\u20ac'), core.StrToInt('1\u2713'), core.StrToInt('\ud83d\ude00')]), [
        { ok: false, name: 'ConvertError', message: '\'\u20ac\' is not a valid integer value' },
        { ok: false, name: 'ConvertError', message: '\'1?\' is not a valid integer value' },
        { ok: false, name: 'ConvertError', message: '\'??\' is not a valid integer value' },
    ]);
});

test('the page\'s own mistakes are raised as errors', async () => {
    const index = await error((core) => core.ScreenText(95, ['', '', '', '']));
    assert.equal(index.name, 'RangeError');
    const size = await error((core) => core.ConfigurationText('short', true));
    assert.equal(size.name, 'RangeError');
    assert.match(size.message, /18700/);
    const base = await error((core) => core.ConfigurationFromText('Screen 0\n', 'short'));
    assert.equal(base.name, 'RangeError');
    const states = await value((core, record) => {
        const start = {
            record,
            settings: core.SettingsFromRecord(record),
            screen: 0,
            lines: ['', '', '', ''],
            screenShownStored: false,
            charSet: 0,
            character: 0,
            pixels: core.CharacterWorkingCopy(record, 0, 0),
            characterShownStored: false,
        };
        const refusal = (make) => {
            try {
                make();
                return 'taken';
            } catch (e) {
                return `${e.name}: ${e.message}`;
            }
        };
        const history = core.EditHistory.started(start);
        try {
            return {
                constructed: refusal(() => core.EditHistory.started({ ...start, record: 'short' })),
                recorded: refusal(() => history.record({ ...start, record: 'short' }, 'Typing', 'line1')),
                // The refusal is of that call alone.
                next: refusal(() => history.record({ ...start, screen: 1 }, 'Choose Screen 1')),
                steps: history.stepCount(),
                // A call whose state is refused by a later argument's conversion
                // leaves no mistake behind for the next call.
                failedLater: refusal(() => history.record({ ...start, record: 'short' }, 'Typing', 42)),
                unrelated: refusal(() => core.StrToInt('5')),
            };
        } finally {
            history.delete();
        }
    }, sample);
    assert.deepEqual(states, {
        constructed: 'RangeError: a record is 18700 bytes, not 5',
        recorded: 'RangeError: a record is 18700 bytes, not 5',
        next: 'taken',
        steps: 1,
        failedLater: 'BindingError: Cannot pass non-string to std::string',
        unrelated: 'taken',
    });
    const wide = await error((core, record) => core.RecordFromFileBytes(record.replace('\x00', '\u20ac')), sample);
    assert.match(wide.message, /8 bits/);
});

test('the terminal model fed the downloads holds the file\'s screens', async () => {
    const fed = await value((core, record) => {
        const model = new core.TerminalModel();
        try {
            const written = (steps) => steps.filter((s) => s.kind === 'Write').map((s) => s.bytes).join('');
            const events = model.feed(written(core.ScreensWire(record)));
            // What the terminal stored, sent again, is what it was sent.
            const again = JSON.stringify(core.ScreensWire(model.eepromRecord())) ===
                JSON.stringify(core.ScreensWire(record));
            model.feed(written(core.ScreenPreviewWire(['Hello', 'terminal', '', ''])));
            return {
                complete: events.filter((e) => e.outcome === 'Complete').length,
                unexpected: events.filter((e) => e.outcome === 'Unexpected').length,
                again,
                display: model.display().lines,
                glyph: core.LcdGlyph(0x41),
                none: core.LcdGlyph(0x80),
            };
        } finally {
            model.delete();
        }
    }, sample);
    assert.equal(fed.unexpected, 0);
    assert.ok(fed.complete > 0);
    assert.equal(fed.again, true);
    assert.deepEqual(fed.display, ['Hello'.padEnd(20), 'terminal'.padEnd(20), ' '.repeat(20), ' '.repeat(20)]);
    assert.equal(fed.glyph.length, 8);
    assert.equal(fed.none, null);
});

test('the terminal model gives the dots of every cell, which the page\'s drawing paints', async () => {
    const shown = await value(async (core, record) => {
        const model = new core.TerminalModel();
        try {
            const pixels = core.CharacterWorkingCopy(record, 0, 0)
                .map((_, i) => (i % 3 === 0 ? core.ColorBlack : core.ColorWhite));
            const written = (steps) => steps.filter((s) => s.kind === 'Write').map((s) => s.bytes).join('');
            model.feed(written(core.CharacterPreviewWire(3, pixels)));
            model.feed('\x0cA\x83\xff');
            const display = model.display();
            const { drawLcd } = await import(new URL('/lcd.mjs', location.href).href);
            // Dots that no code shows, so that the canvas can only have them from the display's dots.
            const lit = String.fromCharCode(...Array(core.CharHeight).fill(0x1f));
            const unlit = String.fromCharCode(...Array(core.CharHeight).fill(0));
            const painted = {
                ...display,
                dots: display.dots.map((line, k) => line.map((_, column) => (k === 1 && column === 2 ? lit : unlit))),
            };
            const canvas = document.createElement('canvas');
            drawLcd(canvas, painted);
            const scale = canvas.width / 484;
            const g = canvas.getContext('2d');
            // The middle of a cell's first dot: the margins (14, 12), a cell 19 x 31, 4 and 5 apart.
            const dot = (line, column) => Array.from(g.getImageData(
                Math.floor((14 + column * 23 + 1) * scale), Math.floor((12 + line * 36 + 1) * scale), 1, 1).data);
            return {
                lines: display.dots.length,
                columns: display.dots.map((line) => line.length),
                glyph: display.dots[0][0] === core.LcdGlyph(0x41),
                custom: Array.from(display.dots[0][1], (c) => c.charCodeAt(0)),
                ram: Array.from(model.customRows(0x83), (c) => c.charCodeAt(0) & 0x1f),
                box: Array.from(display.dots[0][2], (c) => c.charCodeAt(0)),
                cursorCell: Array.from(display.dots[0][3], (c) => c.charCodeAt(0)),
                width: canvas.width,
                litDot: dot(1, 2),
                unlitDot: dot(0, 0),
            };
        } finally {
            model.delete();
        }
    }, sample);
    assert.equal(shown.lines, 4);
    assert.deepEqual(shown.columns, [20, 20, 20, 20]);
    assert.equal(shown.glyph, true);
    assert.deepEqual(shown.custom, shown.ram);
    assert.ok(shown.custom.some((row) => row !== 0));
    assert.deepEqual(shown.box, [0x1f, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1f, 0]);
    // The page shows no cursor.
    assert.deepEqual(shown.cursorCell, [0, 0, 0, 0, 0, 0, 0, 0]);
    assert.deepEqual(shown.litDot, [0x1f, 0x2a, 0x10, 255]);
    assert.deepEqual(shown.unlitDot, [0xaa, 0xc5, 0x3b, 255]);
});

test('every call that takes an index refuses one outside its range with a RangeError', async () => {
    const outcome = await value((core, record) => {
        const lines = ['', '', '', ''];
        const pixels = core.CharacterWorkingCopy(record, 0, 0);
        const model = new core.TerminalModel();
        // Each call that takes an index, with how many there are.
        const calls = [
            ['StoreScreenLines', core.ScreenCount, (i) => core.StoreScreenLines(record, i, lines)],
            ['ScreenWorkingCopy', core.ScreenCount, (i) => core.ScreenWorkingCopy(record, i)],
            ['ScreenStored', core.ScreenCount, (i) => core.ScreenStored(record, i)],
            ['ScreenText', core.ScreenCount, (i) => core.ScreenText(i, lines)],
            ['StoreCharacterPixels set', core.CharSetCount, (i) => core.StoreCharacterPixels(record, i, 0, pixels)],
            ['StoreCharacterPixels character', core.CharsPerSet,
                (i) => core.StoreCharacterPixels(record, 0, i, pixels)],
            ['CharacterWorkingCopy set', core.CharSetCount, (i) => core.CharacterWorkingCopy(record, i, 0)],
            ['CharacterWorkingCopy character', core.CharsPerSet, (i) => core.CharacterWorkingCopy(record, 0, i)],
            ['CharacterStored set', core.CharSetCount, (i) => core.CharacterStored(record, i, 0)],
            ['CharacterStored character', core.CharsPerSet, (i) => core.CharacterStored(record, 0, i)],
            ['CharacterText set', core.CharSetCount, (i) => core.CharacterText(i, 0, pixels)],
            ['CharacterText character', core.CharsPerSet, (i) => core.CharacterText(0, i, pixels)],
            ['CharacterPreviewWire', core.CharsPerSet, (i) => core.CharacterPreviewWire(i, pixels)],
            ['ScreenDrawingBytes', core.CharSetCount, (i) => core.ScreenDrawingBytes(record, i, lines)],
            ['LcdGlyph', 256, (i) => core.LcdGlyph(i)],
            ['TerminalModel.customRows', 256, (i) => model.customRows(i)],
            ['DotBit', core.CharWidth, (i) => core.DotBit(i)],
            ['PixelIndex row', core.CharHeight, (i) => core.PixelIndex(i, 0)],
            ['PixelIndex column', core.CharWidth, (i) => core.PixelIndex(0, i)],
            // A place in the line 'abc' is 0 to 3; a line holds up to its width.
            ['TypeIntoLine start', 4, (i) => core.TypeIntoLine('abc', i, 3, 'x', core.ScreenLineWidth)],
            ['TypeIntoLine end', 4, (i) => core.TypeIntoLine('abc', 0, i, 'x', core.ScreenLineWidth)],
            ['TypeIntoLine limit', core.ScreenLineWidth + 1, (i) => core.TypeIntoLine('abc', 1, 1, 'x', i)],
        ];
        const wrong = [];
        const last = [];
        try {
            for (const [name, count, call] of calls) {
                for (const index of [-1, count, 2 ** 31 - 1, 2 ** 32 + 1, -(2 ** 31), 1.5, Number.NaN, Infinity]) {
                    try {
                        call(index);
                        wrong.push(`${name}(${index}) was taken`);
                    } catch (e) {
                        if (e.name !== 'RangeError')
                            wrong.push(`${name}(${index}): ${e.name} ${e.message}`);
                    }
                }
                try {
                    call(count - 1);
                } catch (e) {
                    last.push(`${name}(${count - 1}): ${e.name} ${e.message}`);
                }
            }
        } finally {
            model.delete();
        }
        return { wrong, last, calls: calls.length, typed: core.TypeIntoLine('abc', 1, 1, 'x', core.ScreenLineWidth) };
    }, sample);
    assert.deepEqual(outcome.typed, { line: 'axbc', caret: 2 });
    assert.deepEqual(outcome.wrong, []);
    assert.deepEqual(outcome.last, []);
    assert.equal(outcome.calls, 22);
});

// A refused call once kept what it was given: a leak of a few megabytes a
// call. Each kind is refused 10,000 times, but a text past the most the
// reader takes, which costs some milliseconds a call just to cross into the
// core, a thousand times.
test('ten thousand refused calls of each kind leave the memory as it was', async () => {
    const kinds = await value((core, record) => {
        const values = core.SettingsFromRecord(record);
        const screenText = new TextEncoder().encode('Screen 0\n  |abc\n');
        // Texts as bytes, which cross without a loop per byte.
        const noConfiguration = new Uint8Array(1 << 16).fill(0x78);
        const tooLarge = new Uint8Array(4 * 1024 * 1024 + 1).fill(0x20);
        const lines = ['', '', '', ''];
        const start = {
            record,
            settings: values,
            screen: 0,
            lines: core.ScreenWorkingCopy(record, 0),
            screenShownStored: true,
            charSet: 0,
            character: 0,
            pixels: core.CharacterWorkingCopy(record, 0, 0),
            characterShownStored: true,
        };
        const history = core.EditHistory.started(start);
        const calls = [
            ['a file of the wrong size', 10000, () => core.RecordFromFileBytes(record.slice(1))],
            ['a text that is no configuration', 10000, () => core.ConfigurationFromText(noConfiguration, record)],
            ['a text too large', 1000, () => core.ConfigurationFromText(tooLarge, record)],
            ['a clipboard that holds no screen', 10000, () => core.ScreenLinesFromText(noConfiguration)],
            ['a clipboard that holds no character', 10000, () => core.CharacterPixelsFromText(screenText)],
            ['a number that does not convert', 10000, () => core.StrToInt('12x')],
            ['a setting that does not convert', 10000,
                () => core.NumericSettingNumbers({ ...values, bellLength: 'abc' })],
            ['a terminal speed the block cannot carry', 10000,
                () => core.SettingsBlock({ ...values, kvlBaudRate: -1 })],
            ['an index outside the record', 10000, () => core.StoreScreenLines(record, 95, lines)],
            ['a record of the wrong size', 10000, () => core.ConfigurationText(record.slice(1), true)],
            ['a state whose record is of the wrong size', 10000,
                () => history.record({ ...start, record: record.slice(1) }, 'Typing in Line 1')],
            ['a history started from a record of the wrong size', 10000,
                () => core.EditHistory.started({ ...start, record: record.slice(1) })],
        ];
        // Refused in either way the core may refuse: a refusal as a value, or
        // the page's own mistake raised as a RangeError.
        const refused = (call) => {
            try {
                const answer = call();
                return answer?.ok === false;
            } catch (e) {
                return e instanceof RangeError;
            }
        };
        const heap = () => core.HEAPU8.buffer.byteLength;
        const outcome = {};
        for (const [kind, count, call] of calls) {
            let refusals = refused(call) ? 1 : 0;
            const before = heap();
            const inUse = core.HeapBytesInUse();
            for (let i = 1; i < count; ++i)
                refusals += refused(call) ? 1 : 0;
            outcome[kind] = { left: count - refusals, grownBy: heap() - before, keptBytes: core.HeapBytesInUse() - inUse };
        }
        outcome.history = { steps: history.stepCount(), record: history.state().record === record };
        history.delete();
        return outcome;
    }, sample);
    const { history, ...refusals } = kinds;
    assert.deepEqual(history, { steps: 0, record: true });
    assert.equal(Object.keys(refusals).length, 12);
    for (const [kind, outcome] of Object.entries(refusals))
        assert.deepEqual(outcome, { left: 0, grownBy: 0, keptBytes: 0 }, kind);
});

test('the core maps bytes to characters as the browser decodes Windows-1252, every byte both ways', async () => {
    const mapped = await value((core) => {
        const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
        const asString = String.fromCharCode(...bytes);
        const characters = core.CharactersOfBytes(asString);
        return {
            same: characters === new TextDecoder('windows-1252').decode(bytes),
            back: core.BytesOfCharacters(characters) === asString,
            euro: core.BytesOfCharacters('\u20ac'),
            noByte: ['\u0080', '\u0100', 'a\u2713', '\ud83d\ude00'].map((text) => core.BytesOfCharacters(text)),
        };
    });
    assert.deepEqual(mapped, { same: true, back: true, euro: '\x80', noByte: [null, null, null, null] });
});
