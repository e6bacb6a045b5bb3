// The Custom Chars tab: one character of a set as a 5 x 8 grid of dots.
import { core } from '../core.mjs';
import { el, wrappingNumber } from '../dom.mjs';

const Stored = 'stored';
const NotStored = 'not stored';

function cssColor(color) {
    const hex = (v) => v.toString(16).padStart(2, '0');
    return `#${hex(color & 0xff)}${hex((color >> 8) & 0xff)}${hex((color >> 16) & 0xff)}`;
}

export function charsTab(panel, page, onStored) {
    let pixels = new Array(core.PixelCount).fill(core.ColorWhite);
    let set = 0;
    let character = 0;
    let focused = 0;

    const dots = [];
    const grid = el('div', {
        className: 'dots', role: 'group', id: 'dotGrid', 'aria-label': 'Character dots',
        'aria-description': 'Arrow keys move between the dots, Space sets or clears one',
    });
    for (let row = 0; row < core.CharHeight; ++row) {
        for (let column = 0; column < core.CharWidth; ++column) {
            const at = dots.length;
            const dot = el('button', {
                type: 'button', className: 'dot', tabIndex: at === 0 ? 0 : -1,
                'aria-label': `Row ${row + 1}, column ${column + 1}`,
                'data-row': row, 'data-column': column,
                onclick: () => toggle(at),
                onfocus: () => { focused = at; },
            });
            dots.push(dot);
            grid.append(dot);
        }
    }
    grid.addEventListener('keydown', (event) => {
        const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -core.CharWidth, ArrowDown: core.CharWidth };
        if (!(event.key in moves))
            return;
        event.preventDefault();
        const row = Math.floor(focused / core.CharWidth);
        const next = focused + moves[event.key];
        const sameRow = Math.floor(next / core.CharWidth) === row;
        if (next < 0 || next >= dots.length || (Math.abs(moves[event.key]) === 1 && !sameRow))
            return;
        dots[focused].tabIndex = -1;
        dots[next].tabIndex = 0;
        dots[next].focus();
    });

    const pixelOf = (at) => core.PixelIndex(Math.floor(at / core.CharWidth), at % core.CharWidth);

    function showDots() {
        dots.forEach((dot, at) => {
            const color = pixels[pixelOf(at)];
            dot.setAttribute('aria-pressed', String(color !== core.ColorWhite));
            dot.style.background = color === core.ColorBlack || color === core.ColorWhite ? '' : cssColor(color);
        });
    }

    const setNumber = wrappingNumber('charSetNumber', core.CharSetCount);
    const characterNumber = wrappingNumber('characterNumber', core.CharsPerSet);
    const setLabel = el('span', { id: 'charSet' }, 'Char Set #0');
    const characterLabel = el('span', { id: 'character' }, 'Character #0');
    const codeLabel = el('span', { id: 'charCode' }, `ASCII ${core.CustomCharCodeBase}`);
    const storedLabel = el('span', { id: 'charStoredLabel', 'aria-live': 'polite' }, NotStored);

    function showLabels() {
        setNumber.value = String(set);
        characterNumber.value = String(character);
        setLabel.textContent = `Char Set #${set}`;
        characterLabel.textContent = `Character #${character}`;
        codeLabel.textContent = `ASCII ${core.CustomCharCodeBase + character}`;
    }

    function refresh() {
        pixels = core.CharacterWorkingCopy(page.editor.record, set, character);
        storedLabel.textContent = core.CharacterStored(page.editor.record, set, character) ? Stored : NotStored;
        showLabels();
        showDots();
    }

    function toggle(at) {
        const index = pixelOf(at);
        const setting = pixels[index] === core.ColorWhite;
        page.editor.asStep(setting ? 'Set Dot' : 'Clear Dot', () => {
            pixels[index] = setting ? core.ColorBlack : core.ColorWhite;
            storedLabel.textContent = NotStored;
            showDots();
        });
    }

    function chosen(input, count, name, apply) {
        input.addEventListener('change', page.guard(() => {
            const n = Number(input.value);
            if (!Number.isInteger(n) || n < 0 || n >= count) {
                showLabels();
                return;
            }
            page.editor.asStep(`${name} ${n}`, () => {
                apply(n);
                refresh();
            });
        }));
    }
    chosen(setNumber, core.CharSetCount, 'Choose Character Set', (n) => { set = n; });
    chosen(characterNumber, core.CharsPerSet, 'Choose Character', (n) => { character = n; });

    const store = page.guard(() => {
        page.editor.asStep(`Store Character ${character} of Set ${set}`, () => {
            page.editor.record = core.StoreCharacterPixels(page.editor.record, set, character, pixels);
            storedLabel.textContent = Stored;
            onStored();
        });
        page.untell();
    });
    const copy = page.guard(() => page.copyText(core.CharacterText(set, character, pixels)));
    const paste = page.guard(() => page.pasteAs('Character', core.CharacterPixelsFromText, (pasted) => {
        pixels = [...pasted];
        storedLabel.textContent = NotStored;
        showDots();
    }));

    panel.append(el('div', { className: 'chars' }, grid,
        el('div', { className: 'charControls' },
            el('label', {}, 'Character set number ', setNumber), setLabel,
            el('label', {}, 'Character number ', characterNumber), characterLabel,
            codeLabel, storedLabel,
            el('button', { type: 'button', id: 'storeCharacter', onclick: store,
                'aria-description': 'Stores the dots as the character shown' }, 'Store'),
            el('button', { type: 'button', id: 'previewCharacter', onclick: () => page.preview('character'),
                'aria-description': 'Shows the dots on the terminal without storing them' }, 'Preview on KVL'),
            el('button', { type: 'button', id: 'copyCharacter', onclick: copy }, 'Copy Character'),
            el('button', { type: 'button', id: 'pasteCharacter', onclick: paste }, 'Paste Character'))));
    showDots();

    return {
        copy,
        paste,
        pixels: () => [...pixels],
        character: () => character,
        collect(state) {
            state.charSet = set;
            state.character = character;
            state.pixels = [...pixels];
            state.characterShownStored = storedLabel.textContent === Stored;
        },
        show(state) {
            set = state.charSet;
            character = state.character;
            pixels = [...state.pixels];
            storedLabel.textContent = state.characterShownStored ? Stored : NotStored;
            showLabels();
            showDots();
        },
        refresh,
    };
}
