// The core's bytes are strings whose char codes are the bytes, 0 to 255; files
// and the serial port take and give Uint8Array.

export function bytesFromString(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) {
        const code = text.charCodeAt(i);
        if (code > 0xff)
            throw new RangeError(`not a byte: char code ${code} at ${i}`);
        bytes[i] = code;
    }
    return bytes;
}

export function stringFromBytes(bytes) {
    const chunk = 0x8000;
    let text = '';
    for (let at = 0; at < bytes.length; at += chunk)
        text += String.fromCharCode(...bytes.subarray(at, at + chunk));
    return text;
}
