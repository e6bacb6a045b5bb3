// The core, compiled to WebAssembly, loaded once for every module of the page.
//
// A call of the core that can fail answers, rather than throwing through the
// core's frames: {ok: true, value}, or a refusal {ok: false, name, message}
// with a text error's line and column. A refusal of what the user gave (a
// file, a text, a number) is the page's to tell: those calls give the page
// their answer. A refusal of the page's own mistake (an index outside its
// range, a record of another size) is raised here, once the core's call has
// ended; the other calls give the page their value.
import createKvlCore from './kvlcore.mjs';

export const core = await createKvlCore();

// An Error as the page raises a refusal: its name tells the kind.
export function refusalError(refusal) {
    const error = refusal.name === 'RangeError' ? new RangeError(refusal.message) : new Error(refusal.message);
    error.name = refusal.name;
    for (const field of ['line', 'column', 'code']) {
        if (refusal[field] !== undefined)
            error[field] = refusal[field];
    }
    return error;
}

// The value of an answer, or its refusal raised: for a caller whose guard
// tells what went wrong.
export function valueOf(answer) {
    if (!answer.ok)
        throw refusalError(answer);
    return answer.value;
}

function answerOf(answer) {
    if (!answer.ok && answer.name === 'RangeError')
        throw refusalError(answer);
    return answer;
}

const wrapped = new Set();
for (const { name, of, ofClassItself, answers } of core.AnsweringCalls()) {
    const key = `${of ?? ''}${ofClassItself ? '' : '.prototype'}.${name}`;
    if (wrapped.has(key))
        continue;
    wrapped.add(key);
    const take = answers ? answerOf : valueOf;
    if (of && ofClassItself) {
        const call = core[of][name];
        core[of][name] = (...args) => take(call(...args));
    } else if (of) {
        const prototype = core[of].prototype;
        const call = prototype[name];
        // A method of several overloads is the binding's dispatcher, which
        // calls from its table by the number of arguments.
        const table = call.overloadTable;
        if (table) {
            for (const [count, overload] of Object.entries(table))
                table[count] = function (...args) {
                    return take(overload.apply(this, args));
                };
        } else {
            prototype[name] = function (...args) {
                return take(call.apply(this, args));
            };
        }
    } else {
        const call = core[name];
        core[name] = (...args) => take(call(...args));
    }
}
