// The SQLite store on real files: what it keeps, and the databases it refuses.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, test } from 'node:test';

import { StartupError } from '../src/errors.js';
import { SqliteStore } from '../src/sqlite_store.js';
import { tempDataDir } from './support/signal.js';

const ROOM = { roomId: 'room00000001', createdAt: 1000, expiresAt: 2000 };

function stroke(id, points = 2, authorId = 'ada') {
  return { id, authorId, color: 1, widthFactor: 0.5, points: Array.from({ length: points }, (_, i) => ({ x: i / 7, y: 0.1 })) };
}

describe('SqliteStore', () => {
  const dirs = [];
  const open = [];
  function folder() {
    const dir = tempDataDir();
    dirs.push(dir);
    return dir.path;
  }
  async function opened(path) {
    const store = new SqliteStore(path);
    await store.open();
    open.push(store);
    return store;
  }
  afterEach(() => {
    for (const store of open.splice(0)) store.close();
    for (const dir of dirs.splice(0)) dir.remove();
  });

  test('keeps rooms and boards across a reopen, strokes in drawing order', async () => {
    const path = folder();
    const store = await opened(path);
    assert.equal(store.createRoom(ROOM), true);
    assert.equal(store.createRoom({ ...ROOM, expiresAt: 9999 }), false, 'a taken id');
    assert.deepEqual(store.loadWhiteboard(ROOM.roomId), { isOpen: false, strokes: [] });
    store.setWhiteboardOpen(ROOM.roomId, true);
    for (const id of ['a', 'b', 'c']) store.putStroke(ROOM.roomId, stroke(id));
    // Drawn again: it keeps its place.
    store.putStroke(ROOM.roomId, stroke('a', 5));
    store.close();

    const again = await opened(path);
    assert.deepEqual(again.getRoom(ROOM.roomId), ROOM);
    assert.deepEqual(again.loadWhiteboard(ROOM.roomId), { isOpen: true, strokes: [stroke('a', 5), stroke('b'), stroke('c')] });
    again.clearWhiteboard(ROOM.roomId);
    assert.deepEqual(again.loadWhiteboard(ROOM.roomId), { isOpen: true, strokes: [] });
  });

  test('a room takes its board along when it is deleted or purged', async () => {
    const store = await opened(folder());
    const rooms = [ROOM, { ...ROOM, roomId: 'room00000002', expiresAt: 3000 }, { ...ROOM, roomId: 'room00000003', expiresAt: 5000 }];
    for (const room of rooms) {
      store.createRoom(room);
      store.setWhiteboardOpen(room.roomId, true);
      store.putStroke(room.roomId, stroke('s'));
    }
    store.deleteRoom(ROOM.roomId);
    assert.equal(store.purgeExpired(3000), 1, 'expiresAt is the first instant a room is gone');
    for (const { roomId } of rooms.slice(0, 2)) {
      assert.equal(store.getRoom(roomId), null);
      assert.deepEqual(store.loadWhiteboard(roomId), { isOpen: false, strokes: [] });
    }
    assert.equal(store.loadWhiteboard('room00000003').strokes.length, 1);
  });

  test('one server at a time per data folder', async () => {
    const path = folder();
    await opened(path);
    await assert.rejects(new SqliteStore(path).open(), (err) => err instanceof StartupError && /in use by another process/.test(err.message));
  });

  // Each returns the database file's path after spoiling it.
  const SPOILED = [
    ['a file that is no database', async (path) => {
      const file = join(path, 'signal-server.sqlite3');
      writeFileSync(file, 'this is not a database, whatever its name says\n'.repeat(100));
      return file;
    }, /is damaged/],
    ['a database with a damaged page', async (path) => {
      const store = new SqliteStore(path);
      await store.open();
      for (let i = 0; i < 40; i++) {
        store.createRoom({ ...ROOM, roomId: `room${String(i).padStart(8, '0')}` });
        store.putStroke(`room${String(i).padStart(8, '0')}`, stroke(`s${i}`, 200));
      }
      store.close();
      const file = store.file;
      const pageSize = readFileSync(file).readUInt16BE(16);
      const fd = openSync(file, 'r+');
      // A page in the middle, past the schema on page 1.
      writeSync(fd, Buffer.alloc(pageSize, 0xa5), 0, pageSize, pageSize * Math.floor(statSync(file).size / pageSize / 2));
      closeSync(fd);
      return file;
    }, /is damaged/],
    ['a database of a newer server', async (path) => {
      const store = new SqliteStore(path);
      await store.open();
      store.close();
      const script = `require('better-sqlite3')(${JSON.stringify(store.file)}).pragma('user_version = 99')`;
      const result = spawnSync(process.execPath, ['-e', script], { cwd: new URL('..', import.meta.url).pathname, encoding: 'utf8' });
      assert.equal(result.status, 0, result.stderr);
      return store.file;
    }, /written by a newer signal server/],
  ];
  for (const [name, spoil, message] of SPOILED) {
    test(`refuses ${name} and leaves it as it is`, async () => {
      const path = folder();
      const file = await spoil(path);
      const bytes = readFileSync(file);
      await assert.rejects(new SqliteStore(path).open(), (err) => err instanceof StartupError && message.test(err.message) && err.message.includes(file));
      assert.ok(readFileSync(file).equals(bytes));
    });
  }

  test('a data folder that cannot be made is a start-up error', async () => {
    const path = folder();
    const notAFolder = join(path, 'file');
    writeFileSync(notAFolder, '');
    await assert.rejects(new SqliteStore(join(notAFolder, 'data')).open(), (err) => err instanceof StartupError && /DATA_DIR/.test(err.message));
  });
});
