// The General tab (the port and its speed) and the Download menu: each
// operation's steps come from the core and go out through runWire, to the
// serial port the user connected or to the virtual terminal in this page.
import { core, valueOf } from './core.mjs';
import './offline.mjs';
import { runWire } from './port.mjs';
import { showVirtualTerminal, virtualTerminal } from './virtualterminal.mjs';

const Serial = 'serial';
const Virtual = 'virtual';

let mounts = 0;
// One operation at a time, whichever mount started it.
let running = false;
// The kvl-preview events go to the General tab mounted last.
let previewTarget = null;

function element(tag, properties = {}, ...children) {
    const made = Object.assign(document.createElement(tag), properties);
    made.append(...children);
    return made;
}

function radio(name, value, caption, checked) {
    const input = element('input', { type: 'radio', name, value, checked });
    return { input, label: element('label', {}, input, ` ${caption}`) };
}

function portName(port) {
    const { usbVendorId, usbProductId } = port.getInfo?.() ?? {};
    if (usbVendorId === undefined)
        return 'Serial port';
    const hex = (n) => n.toString(16).padStart(4, '0');
    return `USB serial port ${hex(usbVendorId)}:${hex(usbProductId ?? 0)}`;
}

// The progress dialog of a running operation: the step's words, how far it
// is, and Cancel (or Esc), which aborts signal.
function progressDialog(controller) {
    const title = element('h2', { textContent: 'Downloading', id: `download-title-${mounts}` });
    const text = element('p', { className: 'download-step' });
    const bar = element('progress', { max: 1, value: 0 });
    bar.setAttribute('aria-labelledby', title.id);
    const cancel = element('button', { type: 'button', textContent: 'Cancel' });
    const dialog = element('dialog', { className: 'download-progress' }, title, text, bar, cancel);
    dialog.setAttribute('aria-labelledby', title.id);
    cancel.addEventListener('click', () => controller.abort());
    dialog.addEventListener('cancel', (event) => {
        event.preventDefault();
        controller.abort();
    });
    document.body.append(dialog);
    return {
        show: () => dialog.showModal(),
        step: ({ text: words, done, total }) => {
            text.textContent = words;
            bar.max = Math.max(total, 1);
            bar.value = done;
        },
        remove: () => {
            dialog.close();
            dialog.remove();
        },
    };
}

// onComplete() after each operation that completed.
export function mountDownloads({ general, downloadMenu, current, onComplete = () => {} }) {
    const mount = ++mounts;
    const serial = navigator.serial;
    let port = null;

    const intro = element('p', {
        textContent: 'Set the port and serial baud rate for downloading. ' +
            'Make sure the baud rate matches that of the KVL-57b.',
    });

    const portGroup = element('fieldset', { className: 'download-port' }, element('legend', { textContent: 'Port' }));
    const toSerial = radio(`download-port-${mount}`, Serial, 'Serial port:', Boolean(serial));
    const connected = element('span', { className: 'connected-port', textContent: 'none connected' });
    toSerial.label.append(' ', connected);
    const connect = element('button', { type: 'button', textContent: 'Connect…' });
    const toVirtual = radio(`download-port-${mount}`, Virtual, 'Virtual terminal (in this page)', !serial);
    portGroup.append(toSerial.label, ' ', connect, element('br'), toVirtual.label);

    const speedGroup = element('fieldset', { className: 'download-speed' },
        element('legend', { textContent: 'Baud rate' }));
    const speeds = core.LineSpeeds().map((speed, index) => {
        const choice = radio(`download-speed-${mount}`, String(speed), String(speed), index === 0);
        speedGroup.append(choice.label, ' ');
        return choice.input;
    });

    const terminal = element('section', { className: 'virtual-terminal' });
    general.append(intro, portGroup, speedGroup);
    if (!serial) {
        toSerial.input.disabled = true;
        connect.disabled = true;
        general.append(element('p', {
            className: 'no-serial',
            textContent: 'Sending to a terminal needs Chrome or Edge (or kvlctl); ' +
                'the virtual terminal still works.',
        }));
    }
    general.append(terminal);
    showVirtualTerminal(terminal);

    const status = element('p', { className: 'download-status', role: 'status' });
    status.setAttribute('aria-live', 'polite');
    const buttons = [
        ['Download Settings/Keys', settingsSteps],
        ['Download Screens', screensSteps],
        ['Download Custom Chars', customCharsSteps],
        ['Download All', allSteps],
    ].map(([caption, steps]) => {
        const button = element('button', { type: 'button', textContent: caption });
        button.addEventListener('click', () => start(steps));
        return button;
    });
    downloadMenu.append(...buttons, status);

    const usePort = (chosen) => {
        port = chosen;
        connected.textContent = port ? portName(port) : 'none connected';
        if (port)
            toSerial.input.checked = true;
    };
    if (serial) {
        serial.getPorts?.().then((ports) => {
            if (!port && ports.length > 0)
                usePort(ports[0]);
        }, () => {});
        serial.addEventListener?.('disconnect', (event) => {
            if (event.target === port)
                usePort(null);
        });
    }
    connect.addEventListener('click', async () => {
        try {
            usePort(await serial.requestPort());
        } catch {
            // The user closed the browser's chooser without choosing.
        }
    });

    function settingsSteps({ settings }) {
        return { steps: core.SettingsWire(valueOf(core.SettingsBlock(settings))) };
    }

    function screensSteps({ record }) {
        return { steps: core.ScreensWire(record), completeMessage: core.ScreensCompleteMessage };
    }

    function customCharsSteps({ record }) {
        return { steps: core.CustomCharsWire(record) };
    }

    function allSteps({ record, settings }) {
        return {
            steps: core.DownloadAllWire(record, valueOf(core.SettingsBlock(settings))),
            completeMessage: core.DownloadAllCompleteMessage,
        };
    }

    function previewSteps(kind) {
        if (kind === 'screen')
            return ({ lines }) => ({ steps: core.ScreenPreviewWire(lines) });
        if (kind === 'character')
            return ({ character, pixels }) => ({ steps: core.CharacterPreviewWire(character, pixels) });
        return null;
    }

    const setBusy = (busy) => {
        running = busy;
        for (const button of buttons)
            button.disabled = busy;
        connect.disabled = busy || !serial;
    };

    async function start(operation) {
        if (running)
            return;
        // The core refuses a terminal speed the block cannot carry, or a
        // number that does not convert, before any port is opened.
        let work;
        try {
            work = operation(current());
        } catch (error) {
            status.textContent = error.message;
            return;
        }
        const virtual = toVirtual.input.checked;
        setBusy(true);
        let target = virtual ? virtualTerminal() : port;
        try {
            if (!target) {
                // The click still counts as the user's gesture here.
                try {
                    target = await serial.requestPort();
                    usePort(target);
                } catch {
                    status.textContent = core.PortUnavailableMessage;
                    return;
                }
            }
            const speedIndex = speeds.findIndex((input) => input.checked);
            const controller = new AbortController();
            const dialog = progressDialog(controller);
            status.textContent = '';
            dialog.show();
            try {
                status.textContent = await runWire(work.steps, target, {
                    baudRate: core.LineSpeeds()[Math.max(speedIndex, 0)],
                    onProgress: dialog.step,
                    onComplete,
                    signal: controller.signal,
                    completeMessage: work.completeMessage,
                });
            } finally {
                dialog.remove();
            }
        } catch (error) {
            status.textContent = error.message;
        } finally {
            setBusy(false);
        }
    }

    previewTarget = { start, previewSteps };
    if (mount === 1) {
        window.addEventListener('kvl-preview', (event) => {
            const steps = previewTarget?.previewSteps(event.detail?.kind);
            if (steps)
                previewTarget.start(steps);
        });
    }
}
