// The configuration being edited, as the window keeps it: the record, and the
// tabs' controls, read and shown as one EditorState; each user's action is a
// step of the core's EditHistory.
import { core } from './core.mjs';

export class Editor {
    #views;
    #depth = 0;
    #showing = false;
    #history;

    // views: each with collect(state), filling its part, and show(state).
    constructor(record, views, onHistoryChange) {
        this.record = record;
        this.#views = views;
        this.onHistoryChange = onHistoryChange;
        this.#history = core.EditHistory.started(this.state());
    }

    state() {
        const state = { record: this.record, settings: {} };
        for (const view of this.#views)
            view.collect(state);
        return state;
    }

    get showing() {
        return this.#showing;
    }

    recordStep(name, mergeKey = '') {
        if (this.#depth > 0 || this.#showing)
            return;
        this.#history.record(this.state(), name, mergeKey);
        this.onHistoryChange();
    }

    // The body's changes are one step; a body that raises makes none.
    asStep(name, body) {
        ++this.#depth;
        try {
            body();
        } finally {
            --this.#depth;
        }
        this.recordStep(name);
    }

    endMerge() {
        this.#history.endMerge();
    }

    show(state) {
        this.#showing = true;
        try {
            this.record = state.record;
            for (const view of this.#views)
                view.show(state);
        } finally {
            this.#showing = false;
        }
    }

    undo() {
        if (!this.#history.canUndo())
            return;
        this.show(this.#history.undo());
        this.onHistoryChange();
    }

    redo() {
        if (!this.#history.canRedo())
            return;
        this.show(this.#history.redo());
        this.onHistoryChange();
    }

    get canUndo() { return this.#history.canUndo(); }
    get canRedo() { return this.#history.canRedo(); }
    get undoName() { return this.#history.undoName(); }
    get redoName() { return this.#history.redoName(); }
}
