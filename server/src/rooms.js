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

/**
 * The rooms, kept in a store (see store.js) and cached here once looked up.
 * Every change reaches the store before it is answered, so a room that was
 * handed out survives a restart. `peek` answers from the cache alone, for the
 * rooms that are in use and therefore cached.
 */
export class RoomRegistry {
  #rooms = new Map();
  #store;
  #lifetimeMs;
  #now;
  #generateId;

  constructor({ store, lifetimeMs, now = Date.now, generateId = randomRoomId }) {
    if (!(Number.isSafeInteger(lifetimeMs) && lifetimeMs > 0)) {
      throw new RangeError(`lifetimeMs must be a positive integer, got ${lifetimeMs}`);
    }
    this.#store = store;
    this.#lifetimeMs = lifetimeMs;
    this.#now = now;
    this.#generateId = generateId;
  }

  async create() {
    const createdAt = Math.floor(this.#now());
    // A collision is astronomically unlikely, but handing out an existing
    // room's id would silently merge two meetings, so never overwrite.
    for (;;) {
      const room = Object.freeze({ roomId: this.#generateId(), createdAt, expiresAt: createdAt + this.#lifetimeMs });
      if (this.#rooms.has(room.roomId) || !(await this.#store.createRoom(room))) continue;
      this.#rooms.set(room.roomId, room);
      return room;
    }
  }

  /** The room, or null when it never existed or has expired. */
  async get(roomId) {
    const cached = this.peek(roomId);
    if (cached !== null || this.#rooms.has(roomId)) return cached;
    const saved = await this.#store.getRoom(roomId);
    if (saved === null || this.#isExpired(saved, this.#now())) return null;
    const room = this.#rooms.get(roomId) ?? Object.freeze({ roomId, createdAt: saved.createdAt, expiresAt: saved.expiresAt });
    this.#rooms.set(roomId, room);
    return room;
  }

  /** The cached room, or null when it is not cached or has expired. */
  peek(roomId) {
    const room = this.#rooms.get(roomId);
    if (room === undefined || this.#isExpired(room, this.#now())) return null;
    return room;
  }

  /** Removes a room before its time; true when there was one. */
  async delete(roomId) {
    const existed = (await this.get(roomId)) !== null;
    this.#rooms.delete(roomId);
    await this.#store.deleteRoom(roomId);
    return existed;
  }

  /** Drops every expired room, from the cache and from the store; reports how many the store held. */
  async sweep() {
    const now = this.#now();
    for (const [roomId, room] of this.#rooms) {
      if (this.#isExpired(room, now)) this.#rooms.delete(roomId);
    }
    return this.#store.purgeExpired(now);
  }

  // expiresAt is the first instant at which the room is gone.
  #isExpired(room, now) {
    return now >= room.expiresAt;
  }
}
