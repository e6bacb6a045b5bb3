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
