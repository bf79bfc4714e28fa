import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { RoomRegistry, randomRoomId } from '../src/rooms.js';

const LIFETIME_MS = 60_000;

function fakeClock(start = 1_700_000_000_000) {
  let t = start;
  return { now: () => t, advance: (ms) => { t += ms; } };
}

describe('RoomRegistry', () => {
  test('create stamps the room from the clock and get returns it', () => {
    const clock = fakeClock();
    const registry = new RoomRegistry({ lifetimeMs: LIFETIME_MS, now: clock.now });
    const room = registry.create();
    assert.match(room.roomId, /^[a-z0-9]{12}$/);
    assert.equal(room.createdAt, clock.now());
    assert.equal(room.expiresAt, clock.now() + LIFETIME_MS);
    assert.deepEqual(registry.get(room.roomId), room);
    assert.equal(registry.get('nosuchroom00'), null);
  });

  test('a room is gone exactly at expiresAt, not a millisecond before', () => {
    const clock = fakeClock();
    const registry = new RoomRegistry({ lifetimeMs: LIFETIME_MS, now: clock.now });
    const { roomId } = registry.create();
    clock.advance(LIFETIME_MS - 1);
    assert.notEqual(registry.get(roomId), null);
    clock.advance(1);
    assert.equal(registry.get(roomId), null);
    assert.equal(registry.size, 0, 'an expired lookup also frees the room');
  });

  test('sweep removes only expired rooms', () => {
    const clock = fakeClock();
    const registry = new RoomRegistry({ lifetimeMs: LIFETIME_MS, now: clock.now });
    const old = registry.create();
    clock.advance(LIFETIME_MS / 2);
    const young = registry.create();
    clock.advance(LIFETIME_MS / 2);

    assert.equal(registry.sweep(), 1);
    assert.equal(registry.size, 1);
    assert.equal(registry.get(old.roomId), null);
    assert.deepEqual(registry.get(young.roomId), young);
  });

  test('an id collision never replaces an existing room', () => {
    const ids = ['aaaaaaaaaaaa', 'aaaaaaaaaaaa', 'bbbbbbbbbbbb'];
    const registry = new RoomRegistry({ lifetimeMs: LIFETIME_MS, generateId: () => ids.shift() });
    const first = registry.create();
    const second = registry.create();
    assert.equal(second.roomId, 'bbbbbbbbbbbb');
    assert.deepEqual(registry.get('aaaaaaaaaaaa'), first);
  });
});

test('randomRoomId draws from the whole alphabet', () => {
  const seen = new Set();
  for (let i = 0; i < 500; i++) {
    const id = randomRoomId();
    assert.match(id, /^[a-z0-9]{12}$/);
    for (const ch of id) seen.add(ch);
  }
  // 6000 draws over 36 symbols: a missing symbol means a broken mapping, not bad luck.
  assert.equal(seen.size, 36);
});
