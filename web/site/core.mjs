// The core, compiled to WebAssembly, loaded once for every module of the page.
import createKvlCore from './kvlcore.mjs';

export const core = await createKvlCore();
