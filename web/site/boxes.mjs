// Text boxes that hold terminal bytes. A byte shows as the core's character
// for it (the window's: Windows-1252, with its five unassigned codes as the
// C1 controls of the same number), but for the control codes 0-31 and 127,
// which show as their control pictures (U+2400-U+241F, U+2421): a text box
// would drop a line break and hide the rest. A typed or pasted character that
// has no byte is refused, so that the box shows what is stored and sent.
import { core } from './core.mjs';
import { el } from './dom.mjs';

const Pictures = 0x2400;
const DeletePicture = 0x2421;

export function shownFromBytes(bytes) {
    const characters = core.CharactersOfBytes(bytes);
    let text = '';
    for (let i = 0; i < characters.length; ++i) {
        const code = characters.charCodeAt(i);
        text += code < 0x20 ? String.fromCharCode(Pictures + code)
            : code === 0x7f ? String.fromCharCode(DeletePicture) : characters[i];
    }
    return text;
}

// null when the text holds a character that has no byte.
export function bytesFromShown(text) {
    let characters = '';
    for (let i = 0; i < text.length; ++i) {
        const code = text.charCodeAt(i);
        if (code >= Pictures && code < Pictures + 0x20)
            characters += String.fromCharCode(code - Pictures);
        else if (code === DeletePicture)
            characters += '\x7f';
        else
            characters += text[i];
    }
    return core.BytesOfCharacters(characters);
}

const lastGood = new WeakMap();

export function boxBytes(box) {
    return bytesFromShown(box.value) ?? lastGood.get(box) ?? '';
}

// A text set by code is kept whole, however long: the box's length limits
// only typing, as in the window.
export function setBoxBytes(box, bytes) {
    box.value = shownFromBytes(bytes);
    lastGood.set(box, bytes);
}

// Where the selection stood when ASCII Entry was asked for: the dialog takes
// the focus, and the box's selection is gone when the focus comes back.
const entrySelection = new WeakMap();

// onEdit(box) after each accepted change by the user; refused(text) when a
// typed character is no byte, the box then showing what it held.
export function byteBox({ name, label, maxLength, onEdit, onEditEnd, onRefused, onAsciiEntry }) {
    const box = el('input', {
        type: 'text', name, id: name, maxLength, spellcheck: false, autocomplete: 'off',
        'aria-label': label, className: 'bytes',
    });
    lastGood.set(box, '');
    box.addEventListener('input', () => {
        const bytes = bytesFromShown(box.value);
        if (bytes === null) {
            const at = box.selectionStart;
            box.value = shownFromBytes(lastGood.get(box));
            box.setSelectionRange(Math.max(0, at - 1), Math.max(0, at - 1));
            onRefused();
            return;
        }
        lastGood.set(box, bytes);
        onEdit(box);
    });
    box.addEventListener('focusout', () => onEditEnd(box));
    box.addEventListener('contextmenu', (event) => {
        event.preventDefault();
        entrySelection.set(box, [box.selectionStart, box.selectionEnd]);
        onAsciiEntry(box);
    });
    return box;
}

// Puts one byte where the box's selection is, as the window's ASCII Entry
// does; code 0 takes the selection away and puts nothing.
export function replaceSelection(box, code) {
    const [start, end] = entrySelection.get(box) ?? [box.selectionStart, box.selectionEnd];
    entrySelection.delete(box);
    box.setSelectionRange(start, end);
    const inserted = code === 0 ? '' : shownFromBytes(String.fromCharCode(code));
    // A box with a rule of its own for what is typed into it (a screen line)
    // takes the character as typed.
    const offered = new InputEvent('beforeinput', { inputType: 'insertText', data: inserted, cancelable: true });
    if (!box.dispatchEvent(offered))
        return;
    if (box.value.length - (end - start) + inserted.length > box.maxLength)
        return;
    box.setRangeText(inserted, start, end, 'end');
    lastGood.set(box, bytesFromShown(box.value));
}
