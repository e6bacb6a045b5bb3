import { core } from './core.mjs';

const status = document.getElementById('status');
status.textContent = `Ready: the terminal's ${core.ScreenCount} screens and ` +
    `${core.CharSetCount} character sets.`;
document.body.dataset.core = 'ready';
