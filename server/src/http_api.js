// The plain-HTTP part of the signal server. Socket.IO wraps this handler (it
// passes every non-/socket.io/ request through), so the handler
// must answer every request it gets and never assume it owns the server.
import { addressKey } from './limits.js';

// No route reads a body, but a client may still send one; read and discard
// up to this much so a keep-alive connection stays usable, and refuse more.
export const MAX_BODY_BYTES = 16 * 1024;

// Same rule as the client uses to build invitation links; wider than the ids
// we issue so that a well-formed but unknown id reads as "gone" (410), not
// as a broken link (400).
const ROOM_ID_SYNTAX = /^[a-z0-9-]{1,64}$/;
const ROOM_PATH = /^\/rooms\/([^/]*)$/;

class HttpError extends Error {
  constructor(status, message, headers = {}) {
    super(message);
    this.status = status;
    this.headers = headers;
  }
}

class ClientGone extends Error {}

function sendJson(res, status, body, headers = {}) {
  const payload = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(payload),
    // Room state changes over time; a cached 200 for an expired room would lie.
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(payload);
}

function requestPath(target) {
  if (target.startsWith('/')) {
    const end = target.search(/[?#]/);
    return end === -1 ? target : target.slice(0, end);
  }
  // Absolute-form ("GET http://host/rooms HTTP/1.1") is legal and some proxies send it.
  try {
    return new URL(target).pathname;
  } catch {
    return null;
  }
}

function drainBody(req, limit) {
  return new Promise((resolve, reject) => {
    const tooLarge = () => new HttpError(413, `Request body too large; at most ${limit} bytes are accepted.`, { Connection: 'close' });
    const declared = Number(req.headers['content-length']);
    if (declared > limit) {
      reject(tooLarge());
      return;
    }
    let seen = 0;
    let settled = false;
    const settle = (err) => {
      if (settled) return;
      settled = true;
      req.off('data', onData).off('end', onEnd).off('error', onGone).off('close', onGone);
      if (err) reject(err);
      else resolve();
    };
    const onData = (chunk) => {
      seen += chunk.length;
      if (seen > limit) {
        req.pause();
        settle(tooLarge());
      }
    };
    const onEnd = () => settle();
    const onGone = () => settle(new ClientGone());
    req.on('data', onData).on('end', onEnd).on('error', onGone).on('close', onGone);
  });
}

function allowOnly(req, allowed) {
  if (!allowed.includes(req.method)) {
    const allow = allowed.join(', ');
    throw new HttpError(405, `Method ${req.method} is not allowed here; use ${allow}.`, { Allow: allow });
  }
}

function decodeRoomId(raw) {
  let id;
  try {
    id = decodeURIComponent(raw);
  } catch {
    return null;
  }
  return ROOM_ID_SYNTAX.test(id) ? id : null;
}

function roomBody(room) {
  return { roomId: room.roomId, createdAt: room.createdAt, expiresAt: room.expiresAt };
}

async function route(req, { registry, roomLimiter }) {
  const path = requestPath(req.url);
  if (path === null) throw new HttpError(400, 'Malformed request target.');

  if (path === '/health') {
    allowOnly(req, ['GET', 'HEAD']);
    return [200, { ok: true }];
  }

  if (path === '/rooms') {
    allowOnly(req, ['POST']);
    const wait = roomLimiter === null ? 0 : roomLimiter.take(addressKey(req.socket.remoteAddress));
    if (wait > 0) {
      const seconds = Math.ceil(wait);
      throw new HttpError(429, `Too many rooms created from your address; try again in ${seconds} s.`, { 'Retry-After': String(seconds) });
    }
    return [200, roomBody(await registry.create())];
  }

  const match = ROOM_PATH.exec(path);
  if (match) {
    allowOnly(req, ['GET', 'HEAD']);
    const roomId = decodeRoomId(match[1]);
    if (roomId === null) {
      throw new HttpError(400, 'Malformed room id: it must be 1 to 64 characters of a-z, 0-9 and hyphens.');
    }
    const room = await registry.get(roomId);
    if (room === null) throw new HttpError(410, `Room ${roomId} does not exist or has expired.`);
    return [200, roomBody(room)];
  }

  throw new HttpError(404, 'Not found.');
}

/** `roomLimiter` (a KeyedLimiter, or null for none) limits room creation per client address. */
export function createRequestHandler({ registry, roomLimiter = null, log = console, maxBodyBytes = MAX_BODY_BYTES }) {
  async function handle(req, res) {
    try {
      // Wait for the whole (ignored) body first: a room must not be created
      // for a request that turns out oversized or that the client abandons.
      await drainBody(req, maxBodyBytes);
      const [status, body] = await route(req, { registry, roomLimiter });
      sendJson(res, status, body);
    } catch (err) {
      if (err instanceof ClientGone) {
        res.destroy();
      } else if (err instanceof HttpError) {
        sendJson(res, err.status, { error: err.message }, err.headers);
      } else {
        log.error(`Corvane signal server: error while handling ${req.method} ${req.url}: ${err?.stack ?? err}`);
        if (res.headersSent) res.destroy();
        else sendJson(res, 500, { error: 'Internal server error.' });
      }
    }
  }

  return function handleRequest(req, res) {
    // Last line of defence: even a failure while reporting a failure must not
    // become an unhandled rejection, which would end the process.
    handle(req, res).catch((err) => {
      res.destroy();
      try {
        log.error(`Corvane signal server: failed to answer ${req.method} ${req.url}: ${err?.stack ?? err}`);
      } catch {
        // Nothing sensible is left to do if even logging fails.
      }
    });
  };
}
