import { Server } from 'socket.io';

import { RequestError, requireBoolean, requireObject } from './payload.js';
import { parseMediaState, parseName, RoomSessions } from './peers.js';
import { Whiteboard } from './whiteboard.js';

const INTERNAL_ERROR = 'Internal server error.';
const NOT_JOINED = 'Join a room first.';

// Every socket also sits in a Socket.IO room named after its own id; the
// prefix keeps meeting rooms from ever colliding with those.
function channel(roomId) {
  return `room:${roomId}`;
}

function errorText(err) {
  return err?.stack ?? String(err);
}

/**
 * Runs the Socket.IO signalling on httpServer (path /socket.io, websocket
 * and polling). `media` is the MediaServer that gives each occupied room its
 * router; `log` needs info() and error().
 */
export function attachSignalling(httpServer, { registry, config, media, log = console }) {
  const io = new Server(httpServer, {
    path: '/socket.io',
    transports: ['websocket', 'polling'],
    // The desktop client brings its own Socket.IO client; nothing should be
    // served to browsers under /socket.io/.
    serveClient: false,
    maxHttpBufferSize: config.maxMessageBytes,
  });

  const sessions = new RoomSessions({
    maxPeersPerRoom: config.maxPeersPerRoom,
    createRoomState: () => ({
      whiteboard: new Whiteboard({
        maxStrokes: config.whiteboardMaxStrokes,
        maxPoints: config.whiteboardMaxPoints,
        maxTotalPoints: config.whiteboardMaxTotalPoints,
      }),
      media: media.createRoomMedia(),
    }),
  });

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
    io.sockets.sockets.get(peer.socketId)?.leave(channel(peer.roomId));
    toOthers(peer).emit('peerDisconnected', { socketId: peer.socketId });
    log.info(`Corvane signal server: ${peer.socketId} left room ${peer.roomId}${roomClosed ? '; the room is now empty' : ''}.`);
  }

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
    joinRoom(socket, payload) {
      requireObject(payload);
      const { roomId } = payload;
      if (typeof roomId !== 'string') throw new RequestError('A room id is required.');
      // The registry also answers "gone" for expired rooms, so one check covers both.
      if (registry.get(roomId) === null) throw new RequestError('This meeting room does not exist or has expired.');
      const name = parseName(payload.name);
      const { room, left } = sessions.join(roomId, socket.id, name);
      releasePeer(left);
      socket.join(channel(roomId));
      log.info(`Corvane signal server: ${socket.id} joined room ${roomId} (${room.peers.size} present).`);
      return { ok: true, socketId: socket.id };
    },

    getWhiteboardState: inRoom(({ room }) => room.whiteboard.snapshot()),

    setWhiteboardOpen: inRoom(({ peer, room, payload }) => {
      const isOpen = requireBoolean(payload, 'isOpen');
      room.whiteboard.setOpen(isOpen);
      toOthers(peer).emit('whiteboardStateChanged', { isOpen });
      return { whiteboard: room.whiteboard.snapshot() };
    }),

    clearWhiteboard: inRoom(({ peer, room }) => {
      room.whiteboard.clear();
      toOthers(peer).emit('whiteboardCleared', {});
      return { whiteboard: room.whiteboard.snapshot() };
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
      const { id, producerId, kind, rtpParameters } = await room.media.consume(peer.socketId, payload);
      return { params: { id, producerId, kind, rtpParameters } };
    }),

    // Clients send it without an acknowledgement; one that asks gets {} or {"error"}.
    resume: inRoom(async ({ peer, room, payload }) => {
      await room.media.resume(peer.socketId, payload);
      return {};
    }),

    getStats: inRoom(({ peer, room }) => room.media.stats(peer.socketId)),
  };

  // Not answered: a RequestError only drops the message (and is logged).
  const messages = {
    updatePeerMediaState: inRoom(({ peer, payload }) => {
      peer.media = parseMediaState(payload);
      toOthers(peer).emit('peerMediaStateChanged', { socketId: peer.socketId, name: peer.name, ...peer.media });
    }),

    whiteboardStroke: inRoom(({ peer, room, payload }) => {
      const isFinal = requireBoolean(payload, 'isFinal');
      const stroke = room.whiteboard.applyStroke(payload.stroke, peer.socketId, isFinal);
      toOthers(peer).emit('whiteboardStrokeChanged', { stroke, isFinal });
    }),
  };

  function bindEvent(socket, event, handler, answers) {
    socket.on(event, (...args) => {
      // Only an acknowledgement can arrive as a function; clients may omit it.
      const ack = typeof args.at(-1) === 'function' ? args.pop() : null;
      const reply = (value) => {
        if (answers && ack !== null) ack(value);
      };
      // async: a handler's throw (or, later, a media handler's rejection)
      // becomes a rejection handled here, never an uncaught exception.
      const run = async () => handler(socket, args[0]);
      run()
        .then(reply, (err) => {
          if (err instanceof RequestError) {
            if (answers) reply({ error: err.message });
            else log.info(`Corvane signal server: dropped "${event}" from ${socket.id}: ${err.message}`);
            return;
          }
          log.error(`Corvane signal server: "${event}" from ${socket.id} failed: ${errorText(err)}`);
          reply({ error: INTERNAL_ERROR });
        })
        .catch((err) => log.error(`Corvane signal server: cannot answer "${event}" from ${socket.id}: ${errorText(err)}`));
    });
  }

  io.on('connection', (socket) => {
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

  // Expired rooms must not live on just because people are still in them:
  // their state goes, and their peers are disconnected by the server, which
  // tells Socket.IO clients not to reconnect.
  function closeExpiredRooms() {
    for (const roomId of sessions.roomIds()) {
      if (registry.get(roomId) !== null) continue;
      const room = sessions.room(roomId);
      const peers = sessions.closeRoom(roomId);
      room.media.close();
      log.info(`Corvane signal server: room ${roomId} expired; disconnecting ${peers.length} peer(s).`);
      for (const peer of peers) io.sockets.sockets.get(peer.socketId)?.disconnect(true);
    }
  }
  const sweepTimer = setInterval(() => {
    try {
      closeExpiredRooms();
    } catch (err) {
      log.error(`Corvane signal server: closing expired rooms failed: ${errorText(err)}`);
    }
  }, config.sweepIntervalMs).unref();

  /** Disconnects every client and stops Socket.IO; the HTTP server itself is the caller's to close. */
  function close() {
    clearInterval(sweepTimer);
    io.disconnectSockets(true);
    io.engine.close();
  }

  return { io, sessions, close };
}
