// The whiteboards of the rooms in use, in memory, in front of the store that
// keeps every room's board for as long as the room lives.
import { Whiteboard } from './whiteboard.js';

/**
 * One room's board. Its operations run one after another, each to its end
 * (saved, then applied), so that what a peer sees relayed, what a late
 * joiner gets and what the store holds always agree, whatever the store's
 * own latency.
 */
class Board {
  #roomId;
  #store;
  #whiteboard = null;
  #tail;
  ready;

  constructor(roomId, store, limits) {
    this.#roomId = roomId;
    this.#store = store;
    this.ready = (async () => {
      this.#whiteboard = new Whiteboard(limits, await store.loadWhiteboard(roomId));
    })();
    this.#tail = this.ready.catch(() => {});
  }

  /** Runs `operation` after those before it; its result or failure goes to the caller only. */
  #run(operation) {
    const result = this.#tail.then(() => operation(this.#whiteboard));
    this.#tail = result.catch(() => {});
    return result;
  }

  /** Resolves once everything asked of the board so far is done. */
  idle() {
    return this.#run(() => {});
  }

  snapshot() {
    return this.#run((board) => board.snapshot());
  }

  setOpen(isOpen) {
    return this.#run(async (board) => {
      await this.#store.setWhiteboardOpen(this.#roomId, isOpen);
      board.setOpen(isOpen);
      return board.snapshot();
    });
  }

  clear() {
    return this.#run(async (board) => {
      await this.#store.clearWhiteboard(this.#roomId);
      board.clear();
      return board.snapshot();
    });
  }

  /** The checked stroke to relay; a final one is saved before this resolves. */
  stroke(raw, authorId, isFinal) {
    return this.#run(async (board) => {
      const stroke = board.check(raw, authorId);
      if (isFinal) {
        await this.#store.putStroke(this.#roomId, stroke);
        board.commit(stroke);
      }
      return stroke;
    });
  }
}

/**
 * Hands out each room's board, loaded from the store on first use, and
 * drops it from memory when nobody holds it any more. Each holder (a peer in
 * the room, or a join under way) acquires once and releases once, so that
 * there is never more than one board for a room in memory.
 */
export class Boards {
  #store;
  #limits;
  // roomId -> { board, holders }
  #entries = new Map();

  /** `limits` are the Whiteboard's: { maxStrokes, maxPoints, maxTotalPoints }. */
  constructor({ store, limits }) {
    this.#store = store;
    this.#limits = limits;
  }

  async acquire(roomId) {
    let entry = this.#entries.get(roomId);
    if (entry === undefined) {
      entry = { board: new Board(roomId, this.#store, this.#limits), holders: 0 };
      this.#entries.set(roomId, entry);
    }
    entry.holders += 1;
    try {
      await entry.board.ready;
    } catch (err) {
      this.release(roomId);
      throw err;
    }
    return entry.board;
  }

  release(roomId) {
    const entry = this.#entries.get(roomId);
    if (entry === undefined) return;
    entry.holders -= 1;
    if (entry.holders > 0) return;
    // Pending changes finish first; whoever acquires meanwhile keeps the board.
    entry.board.idle().finally(() => {
      if (entry.holders === 0 && this.#entries.get(roomId) === entry) this.#entries.delete(roomId);
    });
  }

  /** The boards in memory (diagnostics and tests). */
  get size() {
    return this.#entries.size;
  }

  /** Resolves once every board has finished what it was asked. */
  async idle() {
    await Promise.all([...this.#entries.values()].map(({ board }) => board.idle()));
  }
}
