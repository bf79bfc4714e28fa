import { randomInt } from 'node:crypto';

const ID_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';
const ID_LENGTH = 12;

/**
 * A room id doubles as the invitation secret, so it must be unguessable:
 * 12 characters from 36 give about 62 bits. randomInt draws each character
 * uniformly (no modulo bias) from the CSPRNG.
 */
export function randomRoomId() {
  let id = '';
  for (let i = 0; i < ID_LENGTH; i++) id += ID_ALPHABET[randomInt(ID_ALPHABET.length)];
  return id;
}

/** In-memory rooms; they live only as long as the process, which is fine for invitation links. */
export class RoomRegistry {
  #rooms = new Map();
  #lifetimeMs;
  #now;
  #generateId;
  #sweepTimer = null;

  constructor({ lifetimeMs, now = Date.now, generateId = randomRoomId }) {
    if (!(Number.isSafeInteger(lifetimeMs) && lifetimeMs > 0)) {
      throw new RangeError(`lifetimeMs must be a positive integer, got ${lifetimeMs}`);
    }
    this.#lifetimeMs = lifetimeMs;
    this.#now = now;
    this.#generateId = generateId;
  }

  get size() {
    return this.#rooms.size;
  }

  create() {
    // A collision is astronomically unlikely, but handing out an existing
    // room's id would silently merge two meetings, so never overwrite.
    let roomId;
    do roomId = this.#generateId();
    while (this.#rooms.has(roomId));

    const createdAt = Math.floor(this.#now());
    const room = Object.freeze({ roomId, createdAt, expiresAt: createdAt + this.#lifetimeMs });
    this.#rooms.set(roomId, room);
    return room;
  }

  /** The room, or null when it never existed or has expired. */
  get(roomId) {
    const room = this.#rooms.get(roomId);
    if (room === undefined) return null;
    if (this.#isExpired(room, this.#now())) {
      this.#rooms.delete(roomId);
      return null;
    }
    return room;
  }

  /** Drops every expired room and reports how many went. */
  sweep() {
    const now = this.#now();
    let removed = 0;
    for (const [roomId, room] of this.#rooms) {
      if (this.#isExpired(room, now)) {
        this.#rooms.delete(roomId);
        removed++;
      }
    }
    return removed;
  }

  startSweeping(intervalMs) {
    this.stopSweeping();
    // unref: a pending sweep must never be what keeps the process alive.
    this.#sweepTimer = setInterval(() => this.sweep(), intervalMs).unref();
  }

  stopSweeping() {
    if (this.#sweepTimer !== null) clearInterval(this.#sweepTimer);
    this.#sweepTimer = null;
  }

  // expiresAt is the first instant at which the room is gone.
  #isExpired(room, now) {
    return now >= room.expiresAt;
  }
}
