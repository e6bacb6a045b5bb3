// The Keys tab: the byte each key of the 4 x 4 keypad returns.
import { core } from '../core.mjs';
import { boxBytes, byteBox, setBoxBytes } from '../boxes.mjs';
import { el } from '../dom.mjs';

const KeypadColumns = 4;

export function keysTab(panel, page) {
    const names = core.KeyNames();
    const rows = core.KeyCount / KeypadColumns;
    const boxes = names.map((name, index) => {
        const box = byteBox({
            name: `key${index}`, label: `Key ${name}`, maxLength: 1,
            onEdit: () => page.editor.recordStep(`Typing in Key ${name}`, `key${index}`),
            onEditEnd: () => page.editor.endMerge(),
            onRefused: page.refusedCharacter,
            onAsciiEntry: (b) => page.asciiEntry(b, `Key ${name}`, () => {}),
        });
        setBoxBytes(box, name);
        return box;
    });
    // Key numbers run along the bottom row first; the keypad is drawn top row first.
    const keypad = el('div', { className: 'keypad', role: 'group', 'aria-label': 'Keypad' });
    for (let row = 0; row < rows; ++row)
        for (let column = 0; column < KeypadColumns; ++column)
            keypad.append(boxes[(rows - 1 - row) * KeypadColumns + column]);
    panel.append(
        el('p', {}, 'Set the byte to be returned by each key. To enter a non-standard character by ' +
            'ASCII code, right-click the text box (or press the context-menu key in it).'),
        keypad);

    return {
        boxes,
        collect(state) {
            state.settings.keys = boxes.map(boxBytes);
        },
        show(state) {
            this.showKeys(state.settings.keys);
        },
        showKeys(keys) {
            boxes.forEach((box, i) => setBoxBytes(box, keys[i]));
        },
    };
}
