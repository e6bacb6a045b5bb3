// The page: five tabs over one editor, the files, and the place where the
// downloads to the terminal go.
import { core, valueOf } from './core.mjs';
import { bytesFromString, stringFromBytes } from './bytes.mjs';
import { replaceSelection } from './boxes.mjs';
import { Editor } from './editor.mjs';
import { configurationFiles } from './files.mjs';
import { settingsTab } from './tabs/settings.mjs';
import { keysTab } from './tabs/keys.mjs';
import { screensTab } from './tabs/screens.mjs';
import { charsTab } from './tabs/chars.mjs';

const $ = (id) => document.getElementById(id);
const message = $('message');

// Emptied first, so that a screen reader tells the same words again; a later
// success (see untell) takes the words back before they show.
let told = 0;
function tell(text) {
    const telling = ++told;
    message.textContent = '';
    requestAnimationFrame(() => {
        if (telling === told)
            message.textContent = text;
    });
}

// What went wrong before no longer stands beside what went right since.
function untell() {
    ++told;
    message.textContent = '';
}

// As the window's error box words a message: a full stop after it unless it
// ends in one.
function errorText(error) {
    const text = error.message;
    return text && text.charCodeAt(text.length - 1) > 46 ? `${text}.` : text;
}

function report(error) {
    tell(errorText(error));
    if (error.name === 'RangeError' || !(error instanceof Error))
        console.warn(error);
}

// The handler ends where an error arose, and the error is told.
function guard(handler) {
    return (...args) => {
        try {
            const result = handler(...args);
            if (result && typeof result.then === 'function')
                return result.catch(report);
            return result;
        } catch (error) {
            report(error);
        }
    };
}

const page = {
    tell,
    untell,
    guard,
    lastSaved: null,
    refusedCharacter: () => tell('The terminal has no such character: type a character of codes 0 to 255.'),
    preview(kind) {
        window.dispatchEvent(new CustomEvent('kvl-preview', { detail: { kind } }));
    },
    // The clipboard holds text; the core reads and writes its UTF-8 bytes.
    async copyText(bytes) {
        if (!navigator.clipboard?.writeText) {
            tell('This browser lets the page use no clipboard.');
            return;
        }
        await navigator.clipboard.writeText(new TextDecoder().decode(bytesFromString(bytes)));
    },
    async pasteText() {
        if (!navigator.clipboard?.readText) {
            tell('This browser lets the page use no clipboard.');
            return null;
        }
        return stringFromBytes(new TextEncoder().encode(await navigator.clipboard.readText()));
    },
    // The clipboard read as a screen or a character by the core's reader, and
    // put into the working copy as one step; text that holds none is refused
    // with the reader's words and changes nothing.
    async pasteAs(what, read, apply) {
        const text = await page.pasteText();
        if (text === null)
            return;
        const pasted = read(text);
        if (!pasted.ok) {
            tell(`The clipboard holds no ${what.toLowerCase()} to paste (${pasted.message}).`);
            return;
        }
        page.editor.asStep(`Paste ${what}`, () => apply(pasted.value));
        untell();
    },
};

// --- ASCII Entry ------------------------------------------------------------------

const asciiDialog = $('asciiEntry');
const asciiValue = $('asciiValue');
let asciiTarget = null;

// The number stays within the byte range however it got there.
asciiValue.addEventListener('input', () => {
    $('asciiMessage').textContent = '';
    if (asciiValue.value === '')
        return;
    const number = core.StrToInt(asciiValue.value);
    if (!number.ok)
        $('asciiMessage').textContent = errorText(number);
    else if (number.value > 255)
        asciiValue.value = '255';
    else if (number.value < 0)
        asciiValue.value = '0';
});
asciiDialog.addEventListener('close', guard(() => {
    const target = asciiTarget;
    asciiTarget = null;
    $('asciiMessage').textContent = '';
    if (asciiDialog.returnValue !== 'ok') {
        asciiValue.value = '';
        return;
    }
    if (!target || asciiValue.value === '')
        return;
    const code = valueOf(core.StrToInt(asciiValue.value)) & 0xff;
    page.editor.asStep(`ASCII Entry in ${target.label}`, () => {
        replaceSelection(target.box, code);
        target.changed();
    });
}));

page.asciiEntry = (box, label, changed) => {
    asciiTarget = { box, label, changed };
    asciiDialog.returnValue = '';
    asciiDialog.showModal();
    asciiValue.select();
};

// --- the tabs ---------------------------------------------------------------------

page.settings = settingsTab($('settings'), page);
page.keys = keysTab($('keys'), page);
page.screens = screensTab($('screens'), page);
page.chars = charsTab($('chars'), page, () => page.screens.draw());

const undoButton = $('undoButton');
const redoButton = $('redoButton');
function showEditState() {
    const editor = page.editor;
    undoButton.textContent = editor.canUndo ? `Undo ${editor.undoName}` : 'Undo';
    undoButton.disabled = !editor.canUndo;
    redoButton.textContent = editor.canRedo ? `Redo ${editor.redoName}` : 'Redo';
    redoButton.disabled = !editor.canRedo;
}
page.editor = new Editor('\0'.repeat(core.ConfigDataSize),
    [page.settings, page.keys, page.screens, page.chars], showEditState);
page.screens.draw();

const tabs = [...document.querySelectorAll('[role=tab]')];
function selectTab(tab) {
    for (const other of tabs) {
        const selected = other === tab;
        other.setAttribute('aria-selected', String(selected));
        other.tabIndex = selected ? 0 : -1;
        $(other.getAttribute('aria-controls')).hidden = !selected;
    }
}
for (const tab of tabs) {
    tab.addEventListener('click', () => selectTab(tab));
    tab.addEventListener('keydown', (event) => {
        const at = tabs.indexOf(tab);
        const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
        if (next === undefined)
            return;
        event.preventDefault();
        const chosen = tabs[(next + tabs.length) % tabs.length];
        selectTab(chosen);
        chosen.focus();
    });
}

// --- the files and the edit keys --------------------------------------------------

const files = configurationFiles(page);
const openInput = $('openFile');
const importInput = $('importFile');
$('openButton').addEventListener('click', () => openInput.click());
$('importButton').addEventListener('click', () => importInput.click());
openInput.addEventListener('change', guard(async () => {
    const [file] = openInput.files;
    openInput.value = '';
    if (file)
        await files.open(file);
}));
importInput.addEventListener('change', guard(async () => {
    const [file] = importInput.files;
    importInput.value = '';
    if (file)
        await files.import(file);
}));
$('saveButton').addEventListener('click', guard(() => files.save()));
$('exportButton').addEventListener('click', guard(() => files.export()));
undoButton.addEventListener('click', guard(() => page.editor.undo()));
redoButton.addEventListener('click', guard(() => page.editor.redo()));

document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', guard(async (event) => {
    event.preventDefault();
    const [file] = event.dataTransfer.files;
    if (!file)
        return;
    await (/\.txt$/i.test(file.name) ? files.import(file) : files.open(file));
}));

// Ctrl+C and Ctrl+V copy and paste the screen or the character of the tab
// shown, as the window's Edit menu does; a text box that has the focus keeps
// them for its own text, and so does text the user selected on the page.
function clipboardKey(event, key) {
    const focused = document.activeElement;
    const typing = focused?.matches('input:not([type=button], [type=checkbox], [type=radio], [type=file]), textarea, [contenteditable]');
    const selection = document.getSelection();
    if (typing || (selection && !selection.isCollapsed) || document.querySelector('dialog[open]'))
        return;
    const tab = !$('screens').hidden ? page.screens : !$('chars').hidden ? page.chars : null;
    if (!tab)
        return;
    event.preventDefault();
    (key === 'c' ? tab.copy : tab.paste)();
}

// The page's undo, not a text box's own: one history for every control.
document.addEventListener('keydown', guard((event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || asciiDialog.open)
        return;
    const key = event.key.toLowerCase();
    if ((key === 'c' || key === 'v') && !event.shiftKey) {
        clipboardKey(event, key);
        return;
    }
    if (key === 'z' && !event.shiftKey) {
        event.preventDefault();
        page.editor.undo();
    } else if ((key === 'z' && event.shiftKey) || (key === 'y' && !event.shiftKey)) {
        event.preventDefault();
        page.editor.redo();
    }
}), true);
document.addEventListener('beforeinput', (event) => {
    if (event.inputType === 'historyUndo' || event.inputType === 'historyRedo')
        event.preventDefault();
}, true);

// --- the downloads ----------------------------------------------------------------

function current() {
    return {
        record: page.editor.record,
        settings: page.editor.state().settings,
        lines: page.screens.lines(),
        pixels: page.chars.pixels(),
        character: page.chars.character(),
    };
}
import('./downloads.mjs')
    .then((module) => module.mountDownloads({
        general: $('generalContainer'), downloadMenu: $('downloadMenu'), current, onComplete: untell,
    }))
    .catch(() => {});

// For the page's tests: the bytes of the last save.
window.kvlPage = {
    get lastSaved() { return page.lastSaved; },
    get record() { return page.editor.record; },
};
$('status').textContent = 'Ready.';
document.body.dataset.core = 'ready';
