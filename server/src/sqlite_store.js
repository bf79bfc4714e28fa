// The default store (see store.js): one SQLite file in DATA_DIR.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { StartupError } from './errors.js';

const SCHEMA_VERSION = 1;

// Strokes keep their drawing order through `seq`: an upsert of a finished
// stroke that is drawn again keeps its row, and with it its place. Their points
// are little-endian float64 pairs (x, y): exact, and many times quicker to read
// back than JSON when a full board is loaded.
const SCHEMA = `
  CREATE TABLE rooms (
    room_id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
  );
  CREATE INDEX rooms_by_expiry ON rooms (expires_at);
  CREATE TABLE whiteboards (
    room_id TEXT PRIMARY KEY REFERENCES rooms (room_id) ON DELETE CASCADE,
    is_open INTEGER NOT NULL
  );
  CREATE TABLE strokes (
    seq INTEGER PRIMARY KEY,
    room_id TEXT NOT NULL REFERENCES rooms (room_id) ON DELETE CASCADE,
    stroke_id TEXT NOT NULL,
    author_id TEXT NOT NULL,
    color INTEGER NOT NULL,
    width_factor REAL NOT NULL,
    points BLOB NOT NULL,
    UNIQUE (room_id, stroke_id)
  );
  CREATE INDEX strokes_in_order ON strokes (room_id, seq);
`;

function encodePoints(points) {
  const bytes = Buffer.allocUnsafe(points.length * 16);
  points.forEach(({ x, y }, i) => {
    bytes.writeDoubleLE(x, i * 16);
    bytes.writeDoubleLE(y, i * 16 + 8);
  });
  return bytes;
}

function decodePoints(bytes) {
  const points = new Array(bytes.length / 16);
  for (let i = 0; i < points.length; i++) points[i] = { x: bytes.readDoubleLE(i * 16), y: bytes.readDoubleLE(i * 16 + 8) };
  return points;
}

async function loadDriver() {
  try {
    return (await import('better-sqlite3')).default;
  } catch (err) {
    throw new StartupError(
      `The SQLite driver (npm package better-sqlite3) cannot be loaded: ${err?.message ?? err}. ` +
        'Build it with scripts/setup.sh.',
    );
  }
}

function describe(err) {
  return err?.message ?? String(err);
}

export class SqliteStore {
  #dataDir;
  #db = null;
  #sql = null;

  constructor(dataDir) {
    this.#dataDir = dataDir;
  }

  get file() {
    return join(this.#dataDir, 'signal-server.sqlite3');
  }

  async open() {
    const Database = await loadDriver();
    try {
      mkdirSync(this.#dataDir, { recursive: true });
    } catch (err) {
      throw new StartupError(`Cannot create the data folder DATA_DIR "${this.#dataDir}": ${describe(err)}`);
    }
    const file = this.file;
    let db = null;
    try {
      db = new Database(file);
      // Held until the process ends: a second server on the same folder would
      // keep rooms in memory that this one changes underneath it.
      db.pragma('locking_mode = EXCLUSIVE');
      // A committed write is in the log before the call returns, so it survives
      // the process being killed; only an operating system crash can cost the
      // last moments, and that is the price of not waiting for the disk on every stroke.
      db.pragma('journal_mode = WAL');
      db.pragma('synchronous = NORMAL');
      db.pragma('foreign_keys = ON');
      // The exclusive lock is taken with the first write; take it now, not with the first room.
      db.exec('BEGIN IMMEDIATE; COMMIT');
      const problems = db.pragma('quick_check', { simple: false }).map((row) => row.quick_check);
      if (problems.join() !== 'ok') throw Object.assign(new Error(problems.slice(0, 3).join('; ')), { code: 'SQLITE_CORRUPT' });
      this.#migrate(db);
      this.#sql = this.#prepare(db);
    } catch (err) {
      db?.close();
      if (err instanceof StartupError) throw err;
      throw new StartupError(this.#explain(err, file));
    }
    this.#db = db;
  }

  #explain(err, file) {
    if (err?.code === 'SQLITE_BUSY') {
      return `The database "${file}" is in use by another process (another signal server with the same DATA_DIR?).`;
    }
    if (err?.code === 'SQLITE_NOTADB' || err?.code === 'SQLITE_CORRUPT' || err?.code?.startsWith?.('SQLITE_CORRUPT')) {
      return `The database "${file}" is damaged (${describe(err)}). It is left as it is: restore a backup, ` +
        'or move it away to start without the saved rooms.';
    }
    return `Cannot use the database "${file}": ${describe(err)}`;
  }

  #migrate(db) {
    const version = db.pragma('user_version', { simple: true });
    if (version > SCHEMA_VERSION) {
      throw new StartupError(`The database "${this.file}" was written by a newer signal server (schema ${version}; this one knows ${SCHEMA_VERSION}).`);
    }
    if (version === SCHEMA_VERSION) return;
    db.transaction(() => {
      db.exec(SCHEMA);
      db.pragma(`user_version = ${SCHEMA_VERSION}`);
    })();
  }

  #prepare(db) {
    return {
      createRoom: db.prepare('INSERT OR IGNORE INTO rooms (room_id, created_at, expires_at) VALUES (?, ?, ?)'),
      getRoom: db.prepare('SELECT room_id AS roomId, created_at AS createdAt, expires_at AS expiresAt FROM rooms WHERE room_id = ?'),
      deleteRoom: db.prepare('DELETE FROM rooms WHERE room_id = ?'),
      purgeExpired: db.prepare('DELETE FROM rooms WHERE expires_at <= ?'),
      isOpen: db.prepare('SELECT is_open FROM whiteboards WHERE room_id = ?').pluck(),
      strokes: db.prepare(
        'SELECT stroke_id AS id, author_id AS authorId, color, width_factor AS widthFactor, points FROM strokes WHERE room_id = ? ORDER BY seq',
      ),
      setOpen: db.prepare(
        'INSERT INTO whiteboards (room_id, is_open) VALUES (?, ?) ON CONFLICT (room_id) DO UPDATE SET is_open = excluded.is_open',
      ),
      putStroke: db.prepare(
        'INSERT INTO strokes (room_id, stroke_id, author_id, color, width_factor, points) VALUES (?, ?, ?, ?, ?, ?) ' +
          'ON CONFLICT (room_id, stroke_id) DO UPDATE SET author_id = excluded.author_id, color = excluded.color, ' +
          'width_factor = excluded.width_factor, points = excluded.points',
      ),
      clear: db.prepare('DELETE FROM strokes WHERE room_id = ?'),
    };
  }

  close() {
    // Closing folds the write-ahead log back into the database file.
    this.#db?.close();
    this.#db = null;
  }

  createRoom({ roomId, createdAt, expiresAt }) {
    return this.#sql.createRoom.run(roomId, createdAt, expiresAt).changes === 1;
  }

  getRoom(roomId) {
    return this.#sql.getRoom.get(roomId) ?? null;
  }

  deleteRoom(roomId) {
    this.#sql.deleteRoom.run(roomId);
  }

  purgeExpired(now) {
    return this.#sql.purgeExpired.run(now).changes;
  }

  loadWhiteboard(roomId) {
    const isOpen = this.#sql.isOpen.get(roomId);
    const strokes = this.#sql.strokes.all(roomId).map((row) => ({ ...row, points: decodePoints(row.points) }));
    return { isOpen: isOpen === 1, strokes };
  }

  setWhiteboardOpen(roomId, isOpen) {
    this.#sql.setOpen.run(roomId, isOpen ? 1 : 0);
  }

  putStroke(roomId, stroke) {
    const { id, authorId, color, widthFactor, points } = stroke;
    this.#sql.putStroke.run(roomId, id, authorId, color, widthFactor, encodePoints(points));
  }

  clearWhiteboard(roomId) {
    this.#sql.clear.run(roomId);
  }
}
