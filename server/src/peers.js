import { RequestError, requireBoolean, requireInteger, requireObject } from './payload.js';

export const MAX_NAME_LENGTH = 64;

// What a peer is assumed to send until it reports otherwise; these match the
// values receivers fall back to for missing keys.
const INITIAL_MEDIA_STATE = Object.freeze({ audioEnabled: true, videoEnabled: true, screenSharing: false, rotation: 0 });

// Control characters (Cc), and the marks that reorder text around them: a
// name must not reverse or hide the text shown next to it.
const UNSHOWN = /[\p{Cc}\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/gu;

/**
 * The display name as everyone will be shown it: without control and
 * bidirectional formatting characters, in Unicode NFC, trimmed, non-empty and
 * at most MAX_NAME_LENGTH characters. Markup stays as typed: clients show
 * names as plain text.
 */
export function parseName(raw) {
  const name = typeof raw === 'string' ? raw.replace(UNSHOWN, '').normalize('NFC').trim() : '';
  if (name === '') throw new RequestError('A display name is required.', { code: 'badName' });
  // Counted in code points so that an emoji counts as one character, as users see it.
  if ([...name].length > MAX_NAME_LENGTH) {
    throw new RequestError(`The display name is too long; at most ${MAX_NAME_LENGTH} characters are allowed.`, { code: 'badName' });
  }
  return name;
}

export function parseMediaState(payload) {
  requireObject(payload);
  return {
    audioEnabled: requireBoolean(payload, 'audioEnabled'),
    videoEnabled: requireBoolean(payload, 'videoEnabled'),
    screenSharing: requireBoolean(payload, 'screenSharing'),
    rotation: requireInteger(payload, 'rotation'),
  };
}

/**
 * Who is in which room, and each occupied room's shared state. A room's
 * state here exists only while someone is in it: it is created by the first
 * join and dropped with the last leave (or when the room closes); what
 * outlives it (the whiteboard) is kept elsewhere.
 *
 * Presence is keyed by socket id. A reconnecting client arrives under a new
 * id, indistinguishable from a newcomer; its old presence goes when the old
 * socket's disconnect is noticed.
 */
export class RoomSessions {
  #rooms = new Map();
  #peers = new Map();
  #maxPeersPerRoom;

  constructor({ maxPeersPerRoom }) {
    this.#maxPeersPerRoom = maxPeersPerRoom;
  }

  peer(socketId) {
    return this.#peers.get(socketId) ?? null;
  }

  room(roomId) {
    return this.#rooms.get(roomId) ?? null;
  }

  roomIds() {
    return [...this.#rooms.keys()];
  }

  /**
   * Seats the socket in the room, replacing its earlier presence: in the same
   * room the new record takes the old one's place (so a full room still
   * admits it); from another room it leaves that room first.
   * `createRoomState()` gives the extras of a room that nobody is in yet.
   * Returns { peer, room, left, rejoined }: `left` as returned by leave() or
   * null, `rejoined` true when an earlier presence in this room was replaced.
   * A refused join changes nothing.
   */
  join(roomId, socketId, name, createRoomState) {
    const previous = this.#peers.get(socketId);
    const sameRoom = previous !== undefined && previous.roomId === roomId;
    const existingRoom = this.#rooms.get(roomId);
    if (!sameRoom && existingRoom !== undefined && existingRoom.peers.size >= this.#maxPeersPerRoom) {
      throw new RequestError(`This meeting is full; at most ${this.#maxPeersPerRoom} participants can join.`, { code: 'roomFull' });
    }

    const left = previous !== undefined && !sameRoom ? this.leave(socketId) : null;
    let room = existingRoom;
    if (room === undefined) {
      room = { roomId, peers: new Map(), ...createRoomState() };
      this.#rooms.set(roomId, room);
    }
    const peer = { socketId, roomId, name, media: { ...INITIAL_MEDIA_STATE } };
    room.peers.set(socketId, peer);
    this.#peers.set(socketId, peer);
    return { peer, room, left, rejoined: sameRoom };
  }

  /** Removes the socket's presence; returns { peer, room, roomClosed } or null when it was in no room. */
  leave(socketId) {
    const peer = this.#peers.get(socketId);
    if (peer === undefined) return null;
    this.#peers.delete(socketId);
    const room = this.#rooms.get(peer.roomId);
    room.peers.delete(socketId);
    const roomClosed = room.peers.size === 0;
    if (roomClosed) this.#rooms.delete(peer.roomId);
    return { peer, room, roomClosed };
  }

  /** Drops a room with everyone in it; returns the peers that were removed. */
  closeRoom(roomId) {
    const room = this.#rooms.get(roomId);
    if (room === undefined) return [];
    this.#rooms.delete(roomId);
    for (const socketId of room.peers.keys()) this.#peers.delete(socketId);
    return [...room.peers.values()];
  }
}
