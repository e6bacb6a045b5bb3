// The Screens tab: the open screen's four lines, Store, and the display as
// the terminal would show them.
import { core } from '../core.mjs';
import { boxBytes, byteBox, bytesFromShown, setBoxBytes } from '../boxes.mjs';
import { el, wrappingNumber } from '../dom.mjs';
import { drawLcd, GlassHeight, GlassWidth } from '../lcd.mjs';

const Stored = 'stored';
const NotStored = 'not stored';

// A text box turns each line break of a text put into it into a blank (CR LF
// one blank) and drops those that end the text, whatever its length.
function asBoxTakesIt(text) {
    return text.replace(/[\r\n]+$/, '').replace(/\r\n|\r|\n/g, ' ');
}

// The line and the selection that what is typed replaces.
function typingPlace(box) {
    return { line: boxBytes(box), start: box.selectionStart, end: box.selectionEnd };
}

// A stored line fills its box with blanks to 20 characters: what is typed,
// pasted, composed or put in by ASCII Entry into a full box takes the place of
// those blanks, by the core's rule. True when it did; a text that fits, or that
// holds a character that is no byte, goes the box's usual way.
function typeIntoFullLine(box, { line, start, end }, inserted) {
    const text = asBoxTakesIt(inserted);
    if (line.length - (end - start) + text.length <= box.maxLength)
        return false;
    const typed = bytesFromShown(text);
    if (typed === null)
        return false;
    const { line: after, caret } = core.TypeIntoLine(line, start, end, typed, box.maxLength);
    setBoxBytes(box, after);
    box.setSelectionRange(caret, caret);
    return true;
}

function typedOrPasted(event) {
    return ['insertText', 'insertFromPaste'].includes(event.inputType)
        ? event.data ?? event.dataTransfer?.getData('text/plain') : null;
}

// A text being composed (by an input method or a dead key) cannot be refused,
// and a full box cuts it away when it is committed: it is put in then by the
// rule, into the line and the selection that the composition started from.
function typeComposedIntoFullLine(box, typed) {
    let started = null;
    box.addEventListener('compositionstart', () => {
        started = typingPlace(box);
    });
    box.addEventListener('compositionend', (event) => {
        const place = started;
        started = null;
        if (place && event.data && typeIntoFullLine(box, place, event.data))
            typed();
    });
}

export function screensTab(panel, page) {
    let current = 0;
    const lineChanged = () => {
        storedLabel.textContent = NotStored;
        showCommandBytes();
        draw();
    };
    const lines = [1, 2, 3, 4].map((k) => {
        const edited = () => {
            lineChanged();
            page.editor.recordStep(`Typing in Line ${k}`, `line${k}`);
        };
        const box = byteBox({
            name: `line${k}`, label: `Line ${k}`, maxLength: core.ScreenLineWidth,
            onEdit: edited,
            onEditEnd: () => page.editor.endMerge(),
            onRefused: page.refusedCharacter,
            onAsciiEntry: (b) => page.asciiEntry(b, `Line ${k}`, lineChanged),
        });
        box.addEventListener('beforeinput', (event) => {
            const inserted = typedOrPasted(event);
            if (inserted && typeIntoFullLine(box, typingPlace(box), inserted)) {
                event.preventDefault();
                edited();
            }
        });
        typeComposedIntoFullLine(box, edited);
        setBoxBytes(box, `Line ${k}`);
        return box;
    });
    const screenNumber = wrappingNumber('screenNumber', core.ScreenCount);
    const screenIndex = el('span', { id: 'screenIndex' }, 'Screen #0');
    const storedLabel = el('span', { id: 'storedLabel', 'aria-live': 'polite' }, NotStored);
    const warning = el('p', { id: 'commandCodeWarning', className: 'warning', hidden: true });
    const drawing = el('canvas', { id: 'screenDrawing', width: GlassWidth, height: GlassHeight });
    const drawingSet = wrappingNumber('drawingCharSet', core.CharSetCount);

    const linesBytes = () => lines.map(boxBytes);

    function refresh() {
        screenIndex.textContent = `Screen #${current}`;
        screenNumber.value = String(current);
        core.ScreenWorkingCopy(page.editor.record, current).forEach((bytes, k) => setBoxBytes(lines[k], bytes));
        storedLabel.textContent = core.ScreenStored(page.editor.record, current) ? Stored : NotStored;
        showCommandBytes();
        draw();
    }

    function showCommandBytes() {
        let first = '';
        lines.forEach((box, k) => {
            const note = core.CommandByteNote(boxBytes(box));
            box.classList.toggle('marked', note !== '');
            box.title = note && `Line ${k + 1} holds ${note}: the terminal takes it as a command, not as a character.`;
            if (note && !first)
                first = `Line ${k + 1}: ${note} would start a command.`;
        });
        warning.textContent = first;
        warning.hidden = !first;
    }

    // The chosen set's stored characters as the Custom Chars download defines
    // them, then what Preview sends.
    function draw() {
        const set = Number(drawingSet.value);
        const model = new core.TerminalModel();
        try {
            model.feed(core.ScreenDrawingBytes(page.editor.record, set, linesBytes()));
            drawLcd(drawing, model.display());
        } finally {
            model.delete();
        }
    }

    screenNumber.addEventListener('change', page.guard(() => {
        const n = Number(screenNumber.value);
        if (!Number.isInteger(n) || n < 0 || n >= core.ScreenCount) {
            screenNumber.value = String(current);
            return;
        }
        page.editor.asStep(`Choose Screen ${n}`, () => {
            current = n;
            refresh();
        });
    }));
    drawingSet.addEventListener('change', () => {
        const n = Number(drawingSet.value);
        if (!Number.isInteger(n) || n < 0 || n >= core.CharSetCount)
            drawingSet.value = '0';
        draw();
    });

    const store = page.guard(() => {
        page.editor.asStep(`Store Screen ${current}`, () => {
            page.editor.record = core.StoreScreenLines(page.editor.record, current, linesBytes());
            storedLabel.textContent = Stored;
        });
        page.untell();
    });

    const copy = page.guard(() => page.copyText(core.ScreenText(current, linesBytes())));
    const paste = page.guard(() => page.pasteAs('Screen', core.ScreenLinesFromText, (pasted) => {
        pasted.forEach((bytes, k) => setBoxBytes(lines[k], bytes));
        lineChanged();
    }));

    panel.append(
        el('p', {}, 'Set text screens to be stored in KVL-57b EEPROM. To enter a non-standard character ' +
            'by ASCII code, right-click the text box (or press the context-menu key in it).'),
        el('div', { className: 'lines' }, lines),
        warning,
        el('div', { className: 'row' },
            el('label', {}, 'Screen number ', screenNumber), screenIndex, storedLabel),
        el('div', { className: 'row' },
            el('button', { type: 'button', id: 'storeScreen', onclick: store,
                'aria-description': 'Stores the four lines as the screen shown' }, 'Store'),
            el('button', { type: 'button', id: 'previewScreen', onclick: () => page.preview('screen'),
                'aria-description': 'Shows the four lines on the terminal without storing them' }, 'Preview on KVL'),
            el('button', { type: 'button', id: 'copyScreen', onclick: copy }, 'Copy Screen'),
            el('button', { type: 'button', id: 'pasteScreen', onclick: paste }, 'Paste Screen')),
        el('figure', {},
            el('figcaption', {}, 'The screen as the terminal shows it'),
            drawing,
            el('div', { className: 'row' },
                el('label', { htmlFor: 'drawingCharSet' }, 'Character set of the drawing'), drawingSet)));

    return {
        copy,
        paste,
        lines: linesBytes,
        collect(state) {
            state.screen = current;
            state.lines = linesBytes();
            state.screenShownStored = storedLabel.textContent === Stored;
        },
        show(state) {
            current = state.screen;
            screenNumber.value = String(current);
            screenIndex.textContent = `Screen #${current}`;
            state.lines.forEach((bytes, k) => setBoxBytes(lines[k], bytes));
            storedLabel.textContent = state.screenShownStored ? Stored : NotStored;
            showCommandBytes();
            draw();
        },
        refresh,
        draw,
    };
}
