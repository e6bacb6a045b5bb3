// The configuration's files: Open and Save of the record, and kvlctl's text
// both ways; a file the core refuses leaves everything as it was.
import { core, valueOf } from './core.mjs';
import { bytesFromString, stringFromBytes } from './bytes.mjs';

async function fileBytes(file) {
    return stringFromBytes(new Uint8Array(await file.arrayBuffer()));
}

// The system's save dialog where the browser has one, else a download. The
// name saved under, or null when the user closed the dialog.
async function saveAs(name, bytes, description, type, extension) {
    const blob = new Blob([bytesFromString(bytes)], { type });
    if (window.showSaveFilePicker) {
        let handle;
        try {
            handle = await window.showSaveFilePicker({
                suggestedName: name, types: [{ description, accept: { [type]: [extension] } }],
            });
        } catch (error) {
            if (error.name === 'AbortError')
                return null;
            throw error;
        }
        const writable = await handle.createWritable();
        await writable.write(blob);
        await writable.close();
        return handle.name;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    return name;
}

// The name of the text export beside the configuration's: sample.kvl, sample.txt.
function textName(name) {
    return name.replace(/(\.kvl)?$/i, '.txt');
}

export function configurationFiles(page) {
    const { editor } = page;
    // What Save suggests: the file opened or saved last.
    let fileName = 'config.kvl';

    // What Open shows of a record: every number converted before anything
    // changes, so that a text that is no number leaves all as it was.
    function showRecord(record) {
        const values = core.SettingsFromRecord(record);
        const numbers = valueOf(core.NumericSettingNumbers(values));
        editor.record = record;
        page.settings.showOpened(values, numbers);
        page.keys.showKeys(values.keys);
        page.screens.refresh();
        page.chars.refresh();
    }

    // The record with the settings and keys as the tabs hold them; a number
    // that does not convert is refused, as the download refuses it.
    function recordWithSettings() {
        const values = editor.state().settings;
        valueOf(core.NumericSettingNumbers(values));
        return core.StoreSettings(values, editor.record);
    }

    return {
        async open(file) {
            const bytes = await fileBytes(file);
            editor.asStep(`Open ${file.name}`, () => {
                const opened = core.RecordFromFileBytes(bytes);
                if (!opened.ok) {
                    page.tell(opened.message);
                    return;
                }
                showRecord(opened.value);
                fileName = file.name;
                page.untell();
            });
        },

        async save() {
            editor.record = recordWithSettings();
            page.lastSaved = editor.record;
            const saved = await saveAs(fileName, editor.record, 'KVL-57b configuration', 'application/octet-stream', '.kvl');
            if (saved !== null) {
                fileName = saved;
                page.untell();
            }
        },

        async import(file) {
            const text = await fileBytes(file);
            const read = core.ConfigurationFromText(text, core.StoreSettings(editor.state().settings, editor.record));
            if (!read.ok) {
                page.tell(`${file.name}:${read.message}`);
                return;
            }
            editor.asStep(`Import ${file.name}`, () => {
                showRecord(read.value);
                page.untell();
            });
        },

        async export() {
            const text = core.ConfigurationText(recordWithSettings(), true);
            if (await saveAs(textName(fileName), text, 'kvlctl text', 'text/plain', '.txt') !== null)
                page.untell();
        },
    };
}
