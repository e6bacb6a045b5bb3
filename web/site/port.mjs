// Carries out the core's steps of an operation on a port with the shape of Web
// Serial's SerialPort: open(options), writable, close(). What is sent, in what
// writes, with what pauses, and the words of the outcome are the core's.
import { bytesFromString } from './bytes.mjs';
import { core } from './core.mjs';

const Complete = 'Complete';
const PortUnavailable = 'PortUnavailable';
const WriteFailed = 'WriteFailed';
const Cancelled = 'Cancelled';

// A loop of writes that settle at once (the virtual terminal) would never
// let the page paint or take a click; this gives the event loop a turn.
const YieldEvery = 8;
// A cancel ends every wait within half a second, the port's clean-up included.
const DiscardWait = 400;

function nextTask() {
    if (globalThis.scheduler?.yield)
        return globalThis.scheduler.yield();
    return new Promise((resolve) => setTimeout(resolve, 0));
}

// The port of one run of steps and how the run stands, as the core's RunWire
// keeps them: after a failure or a cancel nothing more is written or paused.
class PortRun {
    constructor(port, baudRate, signal) {
        this.port = port;
        this.baudRate = baudRate;
        this.signal = signal;
        this.writer = null;
        this.outcome = Complete;
        this.lastYield = performance.now();
        // Settles when the port is lost, so that a write waiting for it ends.
        this.lost = new Promise((resolve) => {
            this.loseNow = resolve;
        });
        this.onDisconnect = () => {
            if (this.writer && this.outcome === Complete)
                this.outcome = WriteFailed;
            this.loseNow('failed');
        };
    }

    // Settles with 'failed' once the port is gone, 'cancelled' once the
    // user cancels, 'held' after the deadline; the timer is cleared by done().
    ending(milliseconds, cancellable = true) {
        let timer;
        let onAbort;
        const waits = [this.lost];
        if (milliseconds !== undefined)
            waits.push(new Promise((resolve) => {
                timer = setTimeout(() => resolve('held'), milliseconds);
            }));
        if (this.signal && cancellable)
            waits.push(new Promise((resolve) => {
                onAbort = () => resolve('cancelled');
                if (this.signal.aborted)
                    onAbort();
                else
                    this.signal.addEventListener('abort', onAbort, { once: true });
            }));
        return {
            promise: Promise.race(waits),
            done: () => {
                clearTimeout(timer);
                if (onAbort)
                    this.signal.removeEventListener('abort', onAbort);
            },
        };
    }

    async within(work, milliseconds, cancellable = true) {
        const settled = work.then(() => 'ok', () => 'failed');
        const end = this.ending(milliseconds, cancellable);
        try {
            return await Promise.race([settled, end.promise]);
        } finally {
            end.done();
        }
    }

    async open() {
        if (this.writer)
            throw new Error('the port is opened twice without a close');
        if (this.outcome !== Complete)
            return;
        try {
            await this.port.open({
                baudRate: this.baudRate,
                dataBits: 8,
                parity: 'none',
                stopBits: 1,
                flowControl: 'none',
            });
        } catch {
            this.outcome = PortUnavailable;
            return;
        }
        this.port.addEventListener?.('disconnect', this.onDisconnect);
        try {
            this.writer = this.port.writable.getWriter();
        } catch {
            this.outcome = PortUnavailable;
            await this.port.close().catch(() => {});
            this.port.removeEventListener?.('disconnect', this.onDisconnect);
        }
    }

    going() {
        if (this.outcome === Complete && this.signal?.aborted)
            this.outcome = Cancelled;
        return this.outcome === Complete;
    }

    async pause(milliseconds) {
        if (this.outcome !== Complete)
            return;
        const end = this.ending(milliseconds);
        await end.promise;
        end.done();
    }

    async write(bytes) {
        if (!this.going())
            return false;
        if (!this.writer) {
            this.outcome = WriteFailed;
            return false;
        }
        let written;
        try {
            written = this.writer.write(bytes);
        } catch {
            written = Promise.reject(new Error('write refused'));
        }
        const result = await this.within(written, core.WriteDeadline);
        if (result !== 'ok' && this.outcome === Complete)
            // A cancel ends the wait for a held line and wins over the failure
            // that the deadline brings.
            this.outcome = result === 'cancelled' || this.signal?.aborted ? Cancelled : WriteFailed;
        if (performance.now() - this.lastYield > YieldEvery) {
            await nextTask();
            this.lastYield = performance.now();
        }
        return this.outcome === Complete;
    }

    // The writer's close resolves once the port has sent what it holds: the
    // drain before close, within the same deadline as a write.
    async finish() {
        if (this.writer && this.outcome === Complete) {
            const result = await this.within(this.writer.close(), core.WriteDeadline);
            if (result !== 'ok')
                this.outcome = result === 'cancelled' || this.signal?.aborted ? Cancelled : WriteFailed;
        }
        await this.close(this.outcome !== Complete);
        return this.outcome;
    }

    // Discarding aborts the writer, which throws away what the port holds and
    // ends a write the line holds; neither is waited for beyond the deadline.
    async close(discard) {
        const writer = this.writer;
        if (!writer)
            return;
        this.writer = null;
        if (discard)
            await this.within(writer.abort(), DiscardWait, false);
        writer.releaseLock();
        await this.within(this.port.close(), discard ? DiscardWait : core.WriteDeadline, false);
        this.port.removeEventListener?.('disconnect', this.onDisconnect);
    }
}

function messageOf(outcome, completeMessage) {
    switch (outcome) {
    case PortUnavailable:
        return core.PortUnavailableMessage;
    case WriteFailed:
        return core.WriteFailedMessage;
    case Cancelled:
        return core.CancelledMessage;
    default:
        return completeMessage;
    }
}

// Runs the steps on the port and gives the message that tells how the
// operation ended: completeMessage (the core's "Download complete." unless
// given) when it is complete, after onComplete(). The port is closed on every
// path.
export async function runWire(steps, port, {
    baudRate,
    onProgress = () => {},
    onComplete = () => {},
    signal,
    completeMessage = core.DownloadCompleteMessage,
} = {}) {
    const outcome = await runSteps(steps, new PortRun(port, baudRate, signal), onProgress);
    if (outcome === Complete)
        onComplete();
    return messageOf(outcome, completeMessage);
}

async function runSteps(steps, run, onProgress) {
    try {
        for (const step of steps) {
            switch (step.kind) {
            case 'Progress':
                onProgress(step);
                break;
            case 'Open':
                await run.open();
                break;
            case 'Check':
                if (!run.going())
                    return await run.finish();
                break;
            case 'Pause':
                await run.pause(step.milliseconds);
                break;
            case 'Write': {
                const bytes = bytesFromString(step.bytes);
                if (step.block) {
                    await run.write(bytes);
                } else {
                    for (let i = 0; i < bytes.length; ++i)
                        if (!await run.write(bytes.slice(i, i + 1)))
                            break;
                }
                break;
            }
            case 'Close': {
                const outcome = await run.finish();
                if (outcome !== Complete)
                    return outcome;
                break;
            }
            default:
                throw new Error(`a step of an unknown kind: ${step.kind}`);
            }
        }
        return await run.finish();
    } finally {
        await run.close(true);
    }
}
