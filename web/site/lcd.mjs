// The terminal's 4 x 20 display drawn into a canvas, dot by dot, with the
// proportions of the desktop windows' drawing.
import { core } from './core.mjs';

const DotSize = 3;
const DotGap = 1;
const CellWidth = core.CharWidth * DotSize + (core.CharWidth - 1) * DotGap;
const CellHeight = core.CharHeight * DotSize + (core.CharHeight - 1) * DotGap;
const CellGap = 4;
const LineGap = 5;
const MarginX = 14;
const MarginY = 12;
export const GlassWidth = 2 * MarginX + core.ScreenLineWidth * CellWidth + (core.ScreenLineWidth - 1) * CellGap;
export const GlassHeight = 2 * MarginY + core.ScreenLineCount * CellHeight + (core.ScreenLineCount - 1) * LineGap;

const Glass = '#b4d03e';
const DotOn = '#1f2a10';
const DotOff = '#aac53b';

function isCustom(code) {
    return code >= core.CustomCharCodeBase && code < core.CustomCharCodeBase + core.CharsPerSet;
}

// display is the core's TerminalModel.display(): its lines for the words, and
// the dots of every cell, which the core decides, for the drawing.
export function drawLcd(canvas, display) {
    const scale = window.devicePixelRatio || 1;
    canvas.width = Math.round(GlassWidth * scale);
    canvas.height = Math.round(GlassHeight * scale);
    const g = canvas.getContext('2d');
    g.setTransform(scale, 0, 0, scale, 0, 0);
    g.fillStyle = Glass;
    g.fillRect(0, 0, GlassWidth, GlassHeight);
    display.dots.forEach((cells, lineIndex) => {
        const top = MarginY + lineIndex * (CellHeight + LineGap);
        cells.forEach((rows, column) => {
            const left = MarginX + column * (CellWidth + CellGap);
            for (let row = 0; row < core.CharHeight; ++row) {
                for (let dot = 0; dot < core.CharWidth; ++dot) {
                    g.fillStyle = rows.charCodeAt(row) & core.DotBit(dot) ? DotOn : DotOff;
                    g.fillRect(left + dot * (DotSize + DotGap), top + row * (DotSize + DotGap), DotSize, DotSize);
                }
            }
        });
    });
    canvas.setAttribute('role', 'img');
    // A blank display still needs words, or a screen reader says nothing of it.
    const spoken = spokenText(display);
    canvas.setAttribute('aria-label', spoken.trim() === '' ? 'Blank display' : spoken);
}

export function spokenText(display) {
    return display.lines.map((line) => {
        let text = '';
        for (const character of line) {
            const code = character.charCodeAt(0);
            if (code >= 0x20 && code < 0x7f)
                text += character;
            else if (isCustom(code))
                text += `[char ${code - core.CustomCharCodeBase}]`;
            else
                text += `[code ${code.toString(16).toUpperCase().padStart(2, '0')}]`;
        }
        return text.replace(/ +$/, '');
    }).join('\n');
}
