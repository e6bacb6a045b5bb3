// The Settings tab: the terminal's speed and cursor, five numbers, three switches.
import { core, valueOf } from '../core.mjs';
import { el } from '../dom.mjs';

const Speeds = ['9600', '4800', '2400', '1200'];
const Cursors = ['Off', 'Underline', 'Blinking'];
const SecondsHint = 'time in units of 1 sec';
const HalfMillisecondsHint = 'units of 0.5ms';
// In the core's order of NumericSettings; the power-up delay is brought into
// range at every keystroke, the others when the focus leaves them.
const Captions = [
    ['Powerup Delay', SecondsHint, true],
    ['Bell Length', HalfMillisecondsHint, false],
    ['Keyscan Interval', HalfMillisecondsHint, false],
    ['Key Beep Length', HalfMillisecondsHint, false],
    ['Key Strobe Time', HalfMillisecondsHint, false],
];
const Switches = [
    ['backlightOn', 'Backlight on at startup'],
    ['showScreen', 'Show screen 0 at startup'],
    ['writeProtect', 'Write-protect EEPROM'],
];

function radioGroup(name, legend, items, onChange) {
    return el('fieldset', { className: 'radios' }, el('legend', {}, legend),
        items.map((caption, index) => el('label', {},
            el('input', { type: 'radio', name, value: String(index), onchange: onChange }), ` ${caption}`)));
}

// A typed or pasted character that has no byte is taken out again, as a byte
// box refuses it: the box holds what is stored and sent. True when one was.
function refuseStrangers(box) {
    const kept = (text) => [...text].filter((c) => core.BytesOfCharacters(c) !== null).join('');
    if (core.BytesOfCharacters(box.value) !== null)
        return false;
    const at = box.selectionStart ?? box.value.length;
    const before = kept(box.value.slice(0, at));
    box.value = before + kept(box.value.slice(at));
    box.setSelectionRange(before.length, before.length);
    return true;
}

function checkedIndex(panel, name) {
    const checked = panel.querySelector(`input[name=${name}]:checked`);
    return checked ? Number(checked.value) : -1;
}

function setChecked(panel, name, index) {
    for (const radio of panel.querySelectorAll(`input[name=${name}]`))
        radio.checked = Number(radio.value) === index;
}

export function settingsTab(panel, page) {
    const fields = core.NumericSettings();
    const numbers = fields.map((field, i) => {
        const [caption, hint, whileTyping] = Captions[i];
        // A text box, not a number box, keeps a text that is no number, so
        // that the core's message can name it.
        const box = el('input', {
            type: 'text', inputMode: 'numeric', id: field.field, name: field.field,
            autocomplete: 'off', spellcheck: false, title: hint, value: field.initial,
        });
        const checkRange = page.guard(() => {
            const number = valueOf(core.StrToInt(box.value));
            if (number > field.maximum)
                box.value = String(field.maximum);
            if (number < field.minimum)
                box.value = String(field.minimum);
            page.editor.recordStep(`Change ${caption}`, field.field);
        });
        box.addEventListener('input', page.guard(() => {
            if (refuseStrangers(box)) {
                page.refusedCharacter();
                return;
            }
            page.editor.recordStep(`Change ${caption}`, field.field);
            if (whileTyping)
                checkRange();
        }));
        // The arrow keys step the number, as the window's arrows do.
        box.addEventListener('keydown', page.guard((event) => {
            const step = { ArrowUp: 1, ArrowDown: -1 }[event.key];
            if (!step || event.altKey || event.ctrlKey || event.metaKey)
                return;
            event.preventDefault();
            box.value = String(valueOf(core.StrToInt(box.value)) + step);
            page.editor.recordStep(`Change ${caption}`, field.field);
            checkRange();
        }));
        box.addEventListener('focusout', () => {
            checkRange();
            page.editor.endMerge();
        });
        return { field, box, row: el('label', { className: 'number' }, `${caption} `, box, el('small', {}, ` ${hint}`)) };
    });

    panel.append(
        el('p', {}, 'Choose settings to be stored in KVL-57b EEPROM.'),
        radioGroup('kvlBaudRate', 'Baud rate', Speeds, () => page.editor.recordStep('Change Baud Rate')),
        radioGroup('cursor', 'Cursor', Cursors, () => page.editor.recordStep('Change Cursor')),
        el('fieldset', { className: 'numbers' }, el('legend', {}, 'Times'), numbers.map((n) => n.row)),
        el('fieldset', { className: 'switches' }, el('legend', {}, 'At startup'),
            Switches.map(([name, caption]) => el('label', {},
                el('input', { type: 'checkbox', name, id: name, onchange: () => page.editor.recordStep(`Change ${caption}`) }),
                ` ${caption}`))));
    setChecked(panel, 'kvlBaudRate', 0);
    setChecked(panel, 'cursor', 0);

    return {
        collect(state) {
            const settings = state.settings;
            settings.kvlBaudRate = checkedIndex(panel, 'kvlBaudRate');
            settings.cursor = checkedIndex(panel, 'cursor');
            for (const { field, box } of numbers)
                settings[field.field] = core.BytesOfCharacters(box.value) ?? '';
            for (const [name] of Switches)
                settings[name] = panel.querySelector(`#${name}`).checked;
        },
        show(state) {
            this.showValues(state.settings);
            for (const { field, box } of numbers)
                box.value = core.CharactersOfBytes(state.settings[field.field]);
        },
        // As Open shows them: each number where the box's arrows can stand.
        showOpened(values, converted) {
            this.showValues(values);
            numbers.forEach(({ field, box }, i) => {
                box.value = String(Math.min(Math.max(converted[i], field.minimum), field.maximum));
            });
        },
        showValues(values) {
            setChecked(panel, 'kvlBaudRate', values.kvlBaudRate);
            setChecked(panel, 'cursor', values.cursor);
            for (const [name] of Switches)
                panel.querySelector(`#${name}`).checked = values[name];
        },
    };
}
