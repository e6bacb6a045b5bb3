// The virtual terminal: a port in this page, with the shape runWire uses
// (open, writable, close), whose bytes go to the core's terminal model at
// once. What the terminal shows is drawn as its LCD, and what it stored in
// its EEPROM is shown as the configuration's text.
import { stringFromBytes } from './bytes.mjs';
import { core } from './core.mjs';

// lcd.mjs draws the glass; a page without it still tells the lines in text.
const lcd = import('./lcd.mjs').catch(() => null);

function plainText(display) {
    return display.lines.map((line) => line.replace(/[^\x20-\x7e]/g, '\u00b7').replace(/ +$/, '')).join('\n');
}

export class VirtualTerminal extends EventTarget {
    constructor() {
        super();
        this.model = new core.TerminalModel();
        this.writable = null;
        this.options = null;
    }

    async open(options) {
        if (this.writable)
            throw new DOMException('The port is already open.', 'InvalidStateError');
        this.options = options;
        this.writable = new WritableStream({
            write: (chunk) => {
                this.model.feed(stringFromBytes(chunk));
                this.dispatchEvent(new Event('bytes'));
            },
        });
    }

    async close() {
        if (this.writable?.locked)
            throw new TypeError('The port\'s writable stream is locked.');
        this.writable = null;
        this.dispatchEvent(new Event('closed'));
    }

    getInfo() {
        return {};
    }

    display() {
        return this.model.display();
    }

    eepromRecord() {
        return this.model.eepromRecord();
    }
}

let shared;

// The one virtual terminal of the page, which every face of it sends to.
export function virtualTerminal() {
    shared ??= new VirtualTerminal();
    return shared;
}

// Shows the terminal in container: its LCD, redrawn once a frame while bytes
// arrive, and its EEPROM after each close.
export function showVirtualTerminal(container, terminal = virtualTerminal()) {
    const heading = document.createElement('h2');
    heading.textContent = 'Virtual terminal';
    const glass = document.createElement('div');
    glass.className = 'virtual-lcd';
    const eeprom = document.createElement('details');
    const summary = document.createElement('summary');
    summary.textContent = 'What it stored (EEPROM)';
    const stored = document.createElement('pre');
    stored.className = 'virtual-eeprom';
    eeprom.append(summary, stored);
    container.append(heading, glass, eeprom);

    let canvas;
    let text;
    let scheduled = false;
    const draw = async () => {
        const display = terminal.display();
        const drawing = await lcd;
        if (drawing) {
            canvas ??= glass.appendChild(document.createElement('canvas'));
            drawing.drawLcd(canvas, display);
        } else {
            text ??= glass.appendChild(document.createElement('pre'));
            text.textContent = plainText(display);
        }
    };
    const showEeprom = () => {
        stored.textContent = core.ConfigurationText(terminal.eepromRecord(), false);
    };
    terminal.addEventListener('bytes', () => {
        if (scheduled)
            return;
        scheduled = true;
        requestAnimationFrame(() => {
            scheduled = false;
            draw();
        });
    });
    terminal.addEventListener('closed', () => {
        draw();
        showEeprom();
    });
    draw();
    showEeprom();
}
