// Builds an element: el('button', { type: 'button', onclick }, 'Store').
export function el(tag, attributes = {}, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
        if (value === undefined || value === false)
            continue;
        if (name.startsWith('on'))
            element.addEventListener(name.slice(2), value);
        else if (name in element && !name.includes('-') && name !== 'list')
            element[name] = value;
        else
            element.setAttribute(name, value === true ? '' : value);
    }
    element.append(...children.flat());
    return element;
}

let uniqueCount = 0;
export function uniqueId(prefix) {
    return `${prefix}-${++uniqueCount}`;
}

// A number box for 0 to count - 1 whose arrows (keys, buttons or wheel) wrap
// from the last to the first and back, as the window's selectors do. It sets
// no min or max, so that a step past either end arrives, as an input event
// that no typing made, and is turned round here.
export function wrappingNumber(id, count) {
    const box = el('input', {
        type: 'number', id, step: 1, value: 0, 'aria-valuemin': 0, 'aria-valuemax': count - 1,
    });
    box.addEventListener('input', (event) => {
        if (event instanceof InputEvent)
            return;
        if (box.value === String(count))
            box.value = '0';
        else if (box.value === '-1')
            box.value = String(count - 1);
    });
    return box;
}
