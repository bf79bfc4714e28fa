import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { RoomRegistry, randomRoomId } from '../src/rooms.js';
import { SqliteStore } from '../src/sqlite_store.js';
import { tempDataDir } from './support/signal.js';

const LIFETIME_MS = 60_000;

function fakeClock(start = 1_700_000_000_000) {
  let t = start;
  return { now: () => t, advance: (ms) => { t += ms; } };
}

describe('RoomRegistry', () => {
  const dataDir = tempDataDir();
  const store = new SqliteStore(dataDir.path);
  before(() => store.open());
  after(() => {
    store.close();
    dataDir.remove();
  });

  test('create stamps the room from the clock and saves it before answering', async () => {
    const clock = fakeClock();
    const registry = new RoomRegistry({ store, lifetimeMs: LIFETIME_MS, now: clock.now });
    const room = await registry.create();
    assert.match(room.roomId, /^[a-z0-9]{12}$/);
    assert.equal(room.createdAt, clock.now());
    assert.equal(room.expiresAt, clock.now() + LIFETIME_MS);
    assert.deepEqual(await registry.get(room.roomId), room);
    assert.equal(await registry.get('nosuchroom00'), null);
    // Another registry on the same store (a restarted server) finds it.
    const restarted = new RoomRegistry({ store, lifetimeMs: LIFETIME_MS, now: clock.now });
    assert.equal(restarted.peek(room.roomId), null, 'not cached before it is looked up');
    assert.deepEqual(await restarted.get(room.roomId), room);
    assert.deepEqual(restarted.peek(room.roomId), room);
  });

  test('a room is gone exactly at expiresAt, not a millisecond before, cached or not', async () => {
    const clock = fakeClock();
    const registry = new RoomRegistry({ store, lifetimeMs: LIFETIME_MS, now: clock.now });
    const { roomId } = await registry.create();
    const restarted = new RoomRegistry({ store, lifetimeMs: LIFETIME_MS, now: clock.now });
    clock.advance(LIFETIME_MS - 1);
    assert.notEqual(await registry.get(roomId), null);
    clock.advance(1);
    assert.equal(await registry.get(roomId), null);
    assert.equal(registry.peek(roomId), null);
    assert.equal(await restarted.get(roomId), null);
  });

  test('sweep purges only expired rooms, from the store too', async () => {
    const clock = fakeClock(1_800_000_000_000);
    const registry = new RoomRegistry({ store, lifetimeMs: LIFETIME_MS, now: clock.now });
    const old = await registry.create();
    clock.advance(LIFETIME_MS / 2);
    const young = await registry.create();
    clock.advance(LIFETIME_MS / 2);

    assert.ok((await registry.sweep()) >= 1);
    assert.equal(await store.getRoom(old.roomId), null);
    assert.deepEqual(await store.getRoom(young.roomId), { ...young });
    assert.deepEqual(await registry.get(young.roomId), young);
  });

  test('an id collision never replaces an existing room, saved or cached', async () => {
    const ids = ['aaaaaaaaaaaa', 'aaaaaaaaaaaa', 'bbbbbbbbbbbb', 'aaaaaaaaaaaa', 'cccccccccccc'];
    const registry = new RoomRegistry({ store, lifetimeMs: LIFETIME_MS, generateId: () => ids.shift() });
    const first = await registry.create();
    const second = await registry.create();
    assert.equal(second.roomId, 'bbbbbbbbbbbb');
    assert.deepEqual(await registry.get('aaaaaaaaaaaa'), first);
    // A second server process on the same store knows nothing in its cache.
    const other = new RoomRegistry({ store, lifetimeMs: LIFETIME_MS, generateId: () => ids.shift() });
    assert.equal((await other.create()).roomId, 'cccccccccccc');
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
