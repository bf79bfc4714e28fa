import { Server } from 'socket.io';

import { TokenBucket } from './limits.js';
import { isPlainObject, RequestError, requireBoolean, requireObject } from './payload.js';
import { parseMediaState, parseName, RoomSessions } from './peers.js';
import { MAX_STROKE_ID_LENGTH } from './whiteboard.js';

const INTERNAL_ERROR = 'Internal server error.';
const NOT_JOINED = 'Join a room first.';
const RATE_LIMITED = 'Too many requests; slow down and try again in a moment.';

// Every socket also sits in a Socket.IO room named after its own id; the
// prefix keeps meeting rooms from ever colliding with those.
function channel(roomId) {
  return `room:${roomId}`;
}

function errorText(err) {
  return err?.stack ?? String(err);
}

function roomNotFound() {
  return new RequestError('This meeting room does not exist or has expired.', { code: 'roomNotFound' });
}

function isPartialStroke(event, payload) {
  return event === 'whiteboardStroke' && isPlainObject(payload) && payload.isFinal === false;
}

/** The id of the stroke a whiteboardStroke message carries, when it has a usable one. */
function strokeIdOf(payload) {
  const id = isPlainObject(payload) && isPlainObject(payload.stroke) ? payload.stroke.id : null;
  return typeof id === 'string' && id.length > 0 && id.length <= MAX_STROKE_ID_LENGTH ? id : null;
}

/**
 * Runs the Socket.IO signalling on httpServer (path /socket.io, websocket
 * and polling). `registry` holds the rooms, `boards` their whiteboards and
 * `media` (the MediaServer) gives each occupied room its router; `log` needs
 * info() and error().
 */
export function attachSignalling(httpServer, { registry, boards, config, media, log = console }) {
  const io = new Server(httpServer, {
    path: '/socket.io',
    transports: ['websocket', 'polling'],
    // The desktop client brings its own Socket.IO client; nothing should be
    // served to browsers under /socket.io/.
    serveClient: false,
    // Only what clients send: a whiteboard snapshot going out may be far larger.
    maxHttpBufferSize: config.maxMessageBytes,
  });

  const sessions = new RoomSessions({ maxPeersPerRoom: config.maxPeersPerRoom });
  const { limits } = config;

  function toOthers(peer) {
    return io.to(channel(peer.roomId)).except(peer.socketId);
  }

  /** Tells the room that a peer is gone; `left` is what RoomSessions.leave returned (or null). */
  function releasePeer(left) {
    if (left === null) return;
    const { peer, room, roomClosed } = left;
    // Its producers, and the others' consumers of them, are gone before the others hear of it.
    room.media.releasePeer(peer.socketId);
    if (roomClosed) room.media.close();
    boards.release(peer.roomId);
    io.sockets.sockets.get(peer.socketId)?.leave(channel(peer.roomId));
    toOthers(peer).emit('peerDisconnected', { socketId: peer.socketId });
    log.info(`Corvane signal server: ${peer.socketId} left room ${peer.roomId}${roomClosed ? '; the room is now empty' : ''}.`);
  }

  /**
   * Ends a room's meeting: its peers hear why, then are disconnected by the
   * server, which tells Socket.IO clients not to reconnect. Returns how many
   * were in it.
   */
  function closeRoom(roomId, reason) {
    const room = sessions.room(roomId);
    if (room === null) return 0;
    const peers = sessions.closeRoom(roomId);
    room.media.close();
    io.to(channel(roomId)).emit('roomClosed', { roomId, reason });
    for (const peer of peers) {
      boards.release(roomId);
      const socket = io.sockets.sockets.get(peer.socketId);
      socket?.leave(channel(roomId));
      socket?.disconnect(true);
    }
    log.info(`Corvane signal server: room ${roomId} ${reason}; disconnected ${peers.length} peer(s).`);
    return peers.length;
  }

  /**
   * A dead worker took the routers of its rooms along. Each such room gets a
   * router on a live worker, and its peers have their connections closed:
   * their clients reconnect and rejoin as after any network loss, and set up
   * their media again on the new router.
   */
  media.onWorkerLost((worker) => {
    for (const roomId of sessions.roomIds()) {
      const room = sessions.room(roomId);
      if (room.media.worker !== worker) continue;
      room.media.close();
      room.media = media.createRoomMedia();
      log.info(`Corvane signal server: room ${roomId} lost its media worker; its ${room.peers.size} peer(s) reconnect.`);
      for (const socketId of room.peers.keys()) io.sockets.sockets.get(socketId)?.conn.close();
    }
  });

  /** The producer entry of "newProducer" and "getProducers", with its owner's current media state. */
  function producerEntry(producer, owner) {
    const { rotation } = producer.appData;
    return {
      producerId: producer.id,
      socketId: owner.socketId,
      name: owner.name,
      audioEnabled: owner.media.audioEnabled,
      videoEnabled: owner.media.videoEnabled,
      screenSharing: owner.media.screenSharing,
      // A video producer carries the rotation its pictures were captured with.
      rotation: producer.kind === 'video' && Number.isFinite(rotation) ? Math.trunc(rotation) : owner.media.rotation,
    };
  }

  /** Wraps a handler that needs the sender to be in a room. */
  function inRoom(handler) {
    return (socket, payload) => {
      const peer = sessions.peer(socket.id);
      if (peer === null) throw new RequestError(NOT_JOINED);
      requireObject(payload);
      return handler({ socket, peer, room: sessions.room(peer.roomId), payload });
    };
  }

  // Answered through the acknowledgement: the return value, or {"error"} for a RequestError.
  const requests = {
    async joinRoom(socket, payload) {
      requireObject(payload);
      const { roomId } = payload;
      if (typeof roomId !== 'string') throw new RequestError('A room id is required.');
      // The registry also answers "gone" for expired rooms, so one check covers both.
      if ((await registry.get(roomId)) === null) throw roomNotFound();
      const name = parseName(payload.name);
      const board = await boards.acquire(roomId);
      let joined;
      try {
        // Loading the board took time, in which the room may have closed or the client gone.
        if (registry.peek(roomId) === null) throw roomNotFound();
        if (!socket.connected) throw new RequestError('The connection closed while joining.');
        joined = sessions.join(roomId, socket.id, name, () => ({ board, media: media.createRoomMedia() }));
      } catch (err) {
        boards.release(roomId);
        throw err;
      }
      // The earlier presence in this room held the board already.
      if (joined.rejoined) boards.release(roomId);
      releasePeer(joined.left);
      socket.join(channel(roomId));
      const { room } = joined;
      log.info(`Corvane signal server: ${socket.id} joined room ${roomId} (${room.peers.size} present).`);
      const peers = [...room.peers.values()]
        .filter((other) => other.socketId !== socket.id)
        .map((other) => ({ socketId: other.socketId, name: other.name, ...other.media }));
      return { ok: true, socketId: socket.id, peers };
    },

    getWhiteboardState: inRoom(({ room }) => room.board.snapshot()),

    setWhiteboardOpen: inRoom(async ({ peer, room, payload }) => {
      const isOpen = requireBoolean(payload, 'isOpen');
      const whiteboard = await room.board.setOpen(isOpen);
      toOthers(peer).emit('whiteboardStateChanged', { isOpen });
      return { whiteboard };
    }),

    clearWhiteboard: inRoom(async ({ peer, room }) => {
      const whiteboard = await room.board.clear();
      toOthers(peer).emit('whiteboardCleared', {});
      return { whiteboard };
    }),

    getRouterRtpCapabilities: inRoom(({ room }) => room.media.rtpCapabilities()),

    createWebRtcTransport: inRoom(async ({ peer, room, payload }) => {
      const transport = await room.media.createTransport(peer.socketId, requireBoolean(payload, 'sender'));
      const { id, iceParameters, iceCandidates, dtlsParameters, sctpParameters } = transport;
      return { params: { id, iceParameters, iceCandidates, dtlsParameters, sctpParameters } };
    }),

    connectTransport: inRoom(async ({ peer, room, payload }) => {
      await room.media.connectTransport(peer.socketId, payload);
      return {};
    }),

    produce: inRoom(async ({ peer, room, payload }) => {
      const producer = await room.media.produce(peer.socketId, payload);
      // A rejoin while mediasoup worked replaces the record; the entry shows the current one.
      toOthers(peer).emit('newProducer', producerEntry(producer, room.peers.get(peer.socketId)));
      return { id: producer.id };
    }),

    getProducers: inRoom(({ peer, room }) =>
      room.media.producersOfOthers(peer.socketId).map(({ producer, socketId }) => producerEntry(producer, room.peers.get(socketId))),
    ),

    consume: inRoom(async ({ peer, room, payload }) => {
      const { id, producerId, kind, rtpParameters, appData } = await room.media.consume(peer.socketId, payload);
      const params = { id, producerId, kind, rtpParameters };
      if (appData.layers !== undefined) params.layers = appData.layers;
      return { params };
    }),

    // Clients send it without an acknowledgement; one that asks gets {} or {"error"}.
    resume: inRoom(async ({ peer, room, payload }) => {
      await room.media.resume(peer.socketId, payload);
      return {};
    }),

    // Sent as a tile changes size, with or without an acknowledgement, like "resume".
    setConsumerPreferredLayers: inRoom(async ({ peer, room, payload }) => {
      await room.media.setPreferredLayers(peer.socketId, payload);
      return {};
    }),

    getStats: inRoom(({ peer, room }) => room.media.stats(peer.socketId)),
  };

  // Not answered, unless the client asks with an acknowledgement ({} or
  // {"error"}); otherwise a RequestError only drops the message (and is logged).
  const messages = {
    updatePeerMediaState: inRoom(({ peer, payload }) => {
      peer.media = parseMediaState(payload);
      toOthers(peer).emit('peerMediaStateChanged', { socketId: peer.socketId, name: peer.name, ...peer.media });
    }),

    whiteboardStroke: inRoom(async ({ peer, room, payload }) => {
      const isFinal = requireBoolean(payload, 'isFinal');
      // Saved before anyone sees it: what others were shown survives a crash.
      const stroke = await room.board.stroke(payload.stroke, peer.socketId, isFinal);
      toOthers(peer).emit('whiteboardStrokeChanged', { stroke, isFinal });
    }),
  };

  /**
   * The drawer's client has already drawn the stroke, so it must hear that
   * nobody else will see it. A refused stroke still being drawn is told once
   * per stroke: its every update would be refused alike.
   */
  function tellStrokeRefused(socket, payload, error) {
    const strokeId = strokeIdOf(payload);
    if (!(isPlainObject(payload) && payload.isFinal === true)) {
      if (socket.data.lastRefusedPartial === strokeId) return;
      socket.data.lastRefusedPartial = strokeId;
    }
    socket.emit('whiteboardStrokeRejected', { strokeId, error });
  }

  /** False when the sender is over its rate; a stroke being drawn has a rate of its own. */
  function withinRate(socket, event, payload) {
    const bucket = isPartialStroke(event, payload) ? socket.data.partialStrokes : socket.data.requests;
    if (bucket.take()) return true;
    if (!socket.data.toldOverRate) {
      socket.data.toldOverRate = true;
      log.info(`Corvane signal server: ${socket.id} sends faster than its limits allow; the excess is refused.`);
    }
    return false;
  }

  function bindEvent(socket, event, handler, answers) {
    socket.on(event, (...args) => {
      // Only an acknowledgement can arrive as a function; clients may omit it.
      const ack = typeof args.at(-1) === 'function' ? args.pop() : null;
      const payload = args[0];
      const reply = (value) => {
        if (ack !== null) ack(value);
      };
      const refuse = (err, quiet) => {
        if (event === 'whiteboardStroke') tellStrokeRefused(socket, payload, err.message);
        if (ack !== null) reply(err instanceof RequestError ? err.answer : { error: INTERNAL_ERROR });
        else if (!answers && !quiet) log.info(`Corvane signal server: dropped "${event}" from ${socket.id}: ${err.message}`);
      };
      if (!withinRate(socket, event, payload)) {
        refuse(new RequestError(RATE_LIMITED, { code: 'rateLimited' }), true);
        return;
      }
      // async: a handler's throw (or a media handler's rejection) becomes a
      // rejection handled here, never an uncaught exception.
      const run = async () => handler(socket, payload);
      // A join takes a moment (the room and its board may have to be read),
      // and whatever the client sends after it expects to be in the room.
      const { joining } = socket.data;
      const result = joining ? joining.then(run) : run();
      if (event === 'joinRoom') {
        const done = result.then(() => {}, () => {});
        socket.data.joining = done;
        done.then(() => {
          if (socket.data.joining === done) socket.data.joining = null;
        });
      }
      result
        .then((value) => reply(answers ? value : {}), (err) => {
          if (err instanceof RequestError) {
            refuse(err, false);
            return;
          }
          log.error(`Corvane signal server: "${event}" from ${socket.id} failed: ${errorText(err)}`);
          refuse(new Error(INTERNAL_ERROR), true);
        })
        .catch((err) => log.error(`Corvane signal server: cannot answer "${event}" from ${socket.id}: ${errorText(err)}`));
    });
  }

  io.on('connection', (socket) => {
    socket.data.requests = new TokenBucket({ rate: limits.requestsPerSecond, burst: limits.requestBurst });
    socket.data.partialStrokes = new TokenBucket({ rate: limits.partialStrokesPerSecond, burst: limits.partialStrokeBurst });
    for (const [event, handler] of Object.entries(requests)) bindEvent(socket, event, handler, true);
    for (const [event, handler] of Object.entries(messages)) bindEvent(socket, event, handler, false);

    socket.on('disconnect', () => {
      try {
        releasePeer(sessions.leave(socket.id));
      } catch (err) {
        log.error(`Corvane signal server: cleanup after ${socket.id} failed: ${errorText(err)}`);
      }
    });
    // A client may emit an event named "error"; without a listener Node's
    // EventEmitter would throw it and end the process.
    socket.on('error', (err) => log.info(`Corvane signal server: socket ${socket.id} error: ${err?.message ?? err}`));
  });

  /**
   * Expired rooms must not live on just because people are still in them.
   * Runs before the store purges them, so that nobody draws on a board that
   * is no longer kept.
   */
  function closeExpiredRooms() {
    for (const roomId of sessions.roomIds()) {
      if (registry.peek(roomId) === null) closeRoom(roomId, 'expired');
    }
  }

  /**
   * Closes every client connection and stops Socket.IO; the HTTP server
   * itself is the caller's to close. The connections are closed under the
   * sockets rather than the sockets disconnected: Socket.IO clients take the
   * latter as "do not come back", and a server that stops is usually about
   * to start again.
   */
  function close() {
    io.engine.close();
  }

  return { io, sessions, close, closeRoom, closeExpiredRooms };
}
