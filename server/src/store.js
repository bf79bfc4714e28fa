// Where rooms and their whiteboards outlive the process. The server keeps what
// occupied rooms use in memory and writes every change through a store before
// anyone hears of it; it reads from the store what it does not hold.
//
// A store is an object with these methods. Each may return a value or a
// promise (the server awaits both), so a networked store such as Redis fits
// the same shape as the embedded SQLite one:
//
//   open()                         prepares the store; throws StartupError when it is unusable
//   close()
//   createRoom(room)               saves {roomId, createdAt, expiresAt}; false when the id is taken
//   getRoom(roomId)                the saved room or null (expired ones may still be there)
//   deleteRoom(roomId)             removes the room and everything it owns
//   purgeExpired(now)              removes the rooms with expiresAt <= now and what they own; returns how many
//   loadWhiteboard(roomId)         {isOpen, strokes} in drawing order; an empty closed board when none was saved
//   setWhiteboardOpen(roomId, isOpen)
//   putStroke(roomId, stroke)      keeps a finished stroke: replaces the one with the same id in place, or goes on top
//   clearWhiteboard(roomId)        removes the strokes; the open flag stays
//
// Everything belongs to a room and goes with it, so later kinds of room data
// (a chat history) add their own methods and are purged by the same calls.

/** A store in this process's memory: for measurements and embedding, not for keeping rooms. */
export class MemoryStore {
  #rooms = new Map();
  #boards = new Map();

  open() {}

  close() {}

  createRoom(room) {
    if (this.#rooms.has(room.roomId)) return false;
    this.#rooms.set(room.roomId, { ...room });
    return true;
  }

  getRoom(roomId) {
    const room = this.#rooms.get(roomId);
    return room === undefined ? null : { ...room };
  }

  deleteRoom(roomId) {
    this.#rooms.delete(roomId);
    this.#boards.delete(roomId);
  }

  purgeExpired(now) {
    let removed = 0;
    for (const [roomId, room] of this.#rooms) {
      if (room.expiresAt <= now) {
        this.deleteRoom(roomId);
        removed++;
      }
    }
    return removed;
  }

  #board(roomId) {
    let board = this.#boards.get(roomId);
    if (board === undefined) {
      board = { isOpen: false, strokes: new Map() };
      this.#boards.set(roomId, board);
    }
    return board;
  }

  loadWhiteboard(roomId) {
    const board = this.#boards.get(roomId);
    return board === undefined ? { isOpen: false, strokes: [] } : { isOpen: board.isOpen, strokes: [...board.strokes.values()] };
  }

  setWhiteboardOpen(roomId, isOpen) {
    this.#board(roomId).isOpen = isOpen;
  }

  putStroke(roomId, stroke) {
    // A Map keeps the first insertion's place when a key is set again.
    this.#board(roomId).strokes.set(stroke.id, stroke);
  }

  clearWhiteboard(roomId) {
    this.#board(roomId).strokes.clear();
  }
}
