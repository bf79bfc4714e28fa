// The SFU: mediasoup worker processes, one router per occupied room, and each
// peer's WebRTC transports, producers and consumers. Everything a client sends
// is checked here before mediasoup sees it; mediasoup's own refusals of client
// data go back to the client as RequestErrors.
import { accessSync, constants } from 'node:fs';

import { StartupError } from './errors.js';
import { Budget } from './limits.js';
import { isPlainObject, RequestError, requireObject } from './payload.js';

export const MEDIA_CODECS = [
  { kind: 'audio', mimeType: 'audio/opus', clockRate: 48000, channels: 2 },
  { kind: 'video', mimeType: 'video/VP8', clockRate: 90000 },
  {
    kind: 'video',
    mimeType: 'video/H264',
    clockRate: 90000,
    parameters: { 'packetization-mode': 1, 'profile-level-id': '42e01f', 'level-asymmetry-allowed': 1 },
  },
];

// Each transport holds UDP and TCP ports and each consumer worker memory, so a
// single client must not be able to take them all. A real client needs two
// transports, two producers and two consumers per other participant. The
// transports per peer are a setting (MAX_TRANSPORTS_PER_CONNECTION).
export const MAX_PRODUCERS_PER_PEER = 8;
export const MAX_CONSUMERS_PER_PEER = 500;

const REPLACE_GRACE_MS = 250;

const LEFT = 'You left the room while this request was being handled.';

let loaded = null;

/**
 * mediasoup 3.8 reads MEDIASOUP_WORKER_BIN once, when its module loads, so the
 * variable is set first and the module imported only then.
 */
function loadMediasoup(workerBin) {
  if (loaded === null) {
    process.env.MEDIASOUP_WORKER_BIN = workerBin;
    loaded = { workerBin, module: import('mediasoup').then((module) => module.default) };
  } else if (loaded.workerBin !== workerBin) {
    throw new StartupError(`mediasoup already runs the worker "${loaded.workerBin}" in this process; it cannot switch to "${workerBin}".`);
  }
  return loaded.module;
}

/** Runs a mediasoup call on client-supplied data; its refusal becomes the client's error. */
async function fromClient(action, call) {
  try {
    return await call();
  } catch (err) {
    if (err instanceof RequestError) throw err;
    throw new RequestError(`${action}: ${err?.message ?? err}`);
  }
}

function requireString(payload, key) {
  const value = payload[key];
  if (typeof value !== 'string' || value === '') throw new RequestError(`"${key}" must be a non-empty string.`);
  return value;
}

// mediasoup's worker reads a preferred layer as a 16-bit number and only then
// caps it at the producer's own layers, so a larger value would wrap around.
// No codec numbers its layers anywhere near this.
const MAX_LAYER = 15;

function requireLayer(payload, key) {
  const value = payload[key];
  if (!Number.isInteger(value) || value < 0 || value > MAX_LAYER) {
    throw new RequestError(`"${key}" must be an integer from 0 to ${MAX_LAYER}.`);
  }
  return value;
}

const MAX_PICTURE_SIDE = 16384;

/**
 * The picture size of each of a simulcast producer's encodings, lowest first,
 * as its peer declared them in appData.layers; undefined when the producer has
 * a single encoding or the declaration does not fit its encodings. Receivers
 * choose a layer by these sizes, so a list that cannot be matched up with the
 * encodings would only mislead them. Only the sizes are passed on: the rest of
 * what a peer wrote there is not for the others to see.
 */
function simulcastLayers(producer) {
  const { layers } = producer.appData;
  const encodings = producer.rtpParameters.encodings ?? [];
  if (!Array.isArray(layers) || encodings.length < 2 || layers.length !== encodings.length) return undefined;
  const side = (value) => Number.isInteger(value) && value >= 1 && value <= MAX_PICTURE_SIDE;
  if (!layers.every((layer) => isPlainObject(layer) && side(layer.width) && side(layer.height))) return undefined;
  return layers.map(({ width, height }) => ({ width, height }));
}

/**
 * The worker processes (config.media): started by start(), one per core by
 * default, with rooms spread over them in turn. A worker that dies is
 * replaced; the rooms it served are reported to the `onWorkerLost` listeners
 * so that they can be rebuilt. Only a replacement that cannot start is fatal:
 * `onFatal(error)` hears of it.
 */
export class MediaServer {
  #settings;
  #onFatal;
  #log;
  #mediasoup = null;
  #workers = [];
  #next = 0;
  #closed = false;
  // Replacements being started; rooms created meanwhile wait for them.
  #starting = new Set();
  #lostListeners = [];
  #transportOptions;
  #transports;

  constructor(settings, { onFatal, log = console }) {
    this.#settings = settings;
    this.#onFatal = onFatal;
    this.#log = log;
    this.#transportOptions = {
      listenIps: [{ ip: settings.listenIp, announcedIp: settings.announcedIp ?? undefined }],
      enableUdp: true,
      enableTcp: true,
      preferUdp: true,
    };
    this.#transports = new Budget(
      settings.maxTransports,
      (max) => `The server cannot open more media connections right now (all ${max} are in use); try again later.`,
    );
  }

  async start() {
    const { workerBin, workers: count } = this.#settings;
    try {
      accessSync(workerBin, constants.X_OK);
    } catch {
      throw new StartupError(
        `The mediasoup worker "${workerBin}" is missing or not executable. ` +
          'Build it with scripts/setup.sh (or scripts/build-mediasoup-worker.sh), or set MEDIASOUP_WORKER_BIN to a built mediasoup-worker.',
      );
    }
    this.#mediasoup = await loadMediasoup(workerBin);
    try {
      while (this.#workers.length < count && !this.#closed) this.#workers.push(await this.#startWorker());
    } catch (err) {
      this.close();
      throw new StartupError(`Cannot start the mediasoup worker "${workerBin}": ${err?.message ?? err}`);
    }
    // Closed while starting: the last worker came after close() looked.
    if (this.#closed) this.close();
  }

  async #startWorker() {
    const { minPort, maxPort } = this.#settings;
    const worker = await this.#mediasoup.createWorker({ logLevel: 'warn', rtcMinPort: minPort, rtcMaxPort: maxPort });
    // mediasoup stops reporting once we close the worker ourselves.
    worker.on('died', (err) => this.#replace(worker, err));
    return worker;
  }

  #replace(worker, err) {
    const index = this.#workers.indexOf(worker);
    if (index !== -1) this.#workers.splice(index, 1);
    if (this.#closed) return;
    // Ctrl+C signals the whole process group, so a worker may end just before
    // our own SIGINT handler runs: a stopping server starts no replacement.
    const starting = new Promise((resolve) => setTimeout(resolve, REPLACE_GRACE_MS)).then(async () => {
      if (this.#closed) return;
      this.#log.error(`Corvane signal server: mediasoup worker ${worker.pid} died (${err?.message ?? err}); starting another.`);
      let replacement;
      try {
        replacement = await this.#startWorker();
      } catch (startErr) {
        this.#onFatal(new Error(`mediasoup worker ${worker.pid} died and no new one starts: ${startErr?.message ?? startErr}`));
        return;
      }
      if (this.#closed) replacement.close();
      else this.#workers.push(replacement);
    });
    this.#starting.add(starting);
    starting.finally(() => this.#starting.delete(starting));
    // Told after the replacement is under way, so that new routers can wait for it.
    for (const listener of this.#lostListeners) {
      try {
        listener(worker);
      } catch (listenerErr) {
        this.#log.error(`Corvane signal server: rebuilding the rooms of worker ${worker.pid} failed: ${listenerErr?.stack ?? listenerErr}`);
      }
    }
  }

  /** `listener(worker)` hears of a worker that died: the rooms on it have lost their router. */
  onWorkerLost(listener) {
    this.#lostListeners.push(listener);
  }

  /** The worker processes, in round-robin order (diagnostics and tests). */
  get workers() {
    return [...this.#workers];
  }

  async #nextWorker() {
    while (this.#workers.length === 0 && this.#starting.size > 0 && !this.#closed) await Promise.race(this.#starting);
    if (this.#closed || this.#workers.length === 0) throw new RequestError('The media server is not running.');
    const worker = this.#workers[this.#next % this.#workers.length];
    this.#next = (this.#next + 1) % this.#workers.length;
    return worker;
  }

  /** A new room's media, on the next worker in turn; its router is created from now on. */
  createRoomMedia() {
    if (this.#closed) throw new Error('The media server is not running.');
    const options = {
      transportOptions: this.#transportOptions,
      transports: this.#transports,
      maxTransportsPerPeer: this.#settings.maxTransportsPerConnection,
    };
    return new RoomMedia(this.#nextWorker(), options);
  }

  close() {
    this.#closed = true;
    for (const worker of this.#workers) worker.close();
  }
}

/** One peer's mediasoup objects in one room, by id. */
class PeerMedia {
  transports = new Map();
  producers = new Map();
  consumers = new Map();
  // Creations under way count against the limits too.
  pending = { transports: 0, producers: 0, consumers: 0 };
  closed = false;
}

/**
 * One room's router and what its peers send and receive. Each method takes
 * the peer's state before its first await, and checks after the last one that
 * the peer is still there: a peer that left meanwhile must not leave behind
 * objects nobody will close.
 */
export class RoomMedia {
  #routerReady;
  #router = null;
  #closed = false;
  #options;
  #peers = new Map();
  // producerId -> { producer, socketId }
  #producers = new Map();
  /** The worker the router is on, once it is chosen. */
  worker = null;

  /**
   * `options`: transportOptions (mediasoup's), transports (the server-wide
   * Budget) and maxTransportsPerPeer.
   */
  constructor(workerPromise, options) {
    this.#options = options;
    const routerPromise = workerPromise.then((worker) => {
      this.worker = worker;
      return worker.createRouter({ mediaCodecs: MEDIA_CODECS });
    });
    this.#routerReady = routerPromise.then((router) => {
      if (this.#closed) {
        router.close();
        throw new RequestError('This room has closed.');
      }
      this.#router = router;
      return router;
    });
    // Nobody may be waiting yet; whoever asks next gets the failure.
    this.#routerReady.catch(() => {});
  }

  router() {
    return this.#routerReady;
  }

  async rtpCapabilities() {
    return (await this.router()).rtpCapabilities;
  }

  #peer(socketId) {
    if (this.#closed) throw new RequestError('This room has closed.');
    let peer = this.#peers.get(socketId);
    if (peer === undefined) {
      peer = new PeerMedia();
      this.#peers.set(socketId, peer);
    }
    return peer;
  }

  /** Creates one of the peer's objects (transport, producer or consumer) within its limit. */
  async #create(peer, collection, limit, make) {
    if (peer[collection].size + peer.pending[collection] >= limit) {
      throw new RequestError(`At most ${limit} ${collection} per participant.`);
    }
    peer.pending[collection] += 1;
    let object;
    try {
      object = await make();
    } finally {
      peer.pending[collection] -= 1;
    }
    if (peer.closed || this.#closed) {
      object.close();
      throw new RequestError(LEFT);
    }
    // A consumer whose producer went away in the meantime.
    if (object.closed) throw new RequestError(`The new ${collection.slice(0, -1)} closed at once.`);
    peer[collection].set(object.id, object);
    object.observer.once('close', () => peer[collection].delete(object.id));
    return object;
  }

  #ownTransport(peer, payload, sender) {
    const transportId = requireString(payload, 'transportId');
    const transport = peer.transports.get(transportId);
    // Another peer's transport reads as unknown: ids are not for sharing.
    if (transport === undefined) throw new RequestError('There is no such transport of yours.');
    if (sender !== undefined && transport.appData.sender !== sender) {
      throw new RequestError(sender ? 'Producing needs a send transport ("sender": true).' : 'Consuming needs a receive transport ("sender": false).');
    }
    return transport;
  }

  async createTransport(socketId, sender) {
    const peer = this.#peer(socketId);
    const { transports, transportOptions, maxTransportsPerPeer } = this.#options;
    return this.#create(peer, 'transports', maxTransportsPerPeer, async () => {
      const router = await this.router();
      transports.take();
      let transport;
      try {
        // Running out of ports is the likely refusal here, and the client should say so.
        transport = await fromClient('Cannot open a media connection', () =>
          router.createWebRtcTransport({ ...transportOptions, appData: { sender } }),
        );
      } catch (err) {
        transports.give();
        throw err;
      }
      transport.observer.once('close', () => transports.give());
      return transport;
    });
  }

  async connectTransport(socketId, payload) {
    const peer = this.#peer(socketId);
    const transport = this.#ownTransport(peer, payload);
    const dtlsParameters = requireObject(payload.dtlsParameters, '"dtlsParameters"');
    await fromClient('Cannot connect the transport', () => transport.connect({ dtlsParameters }));
  }

  async produce(socketId, payload) {
    const peer = this.#peer(socketId);
    const transport = this.#ownTransport(peer, payload, true);
    const { kind } = payload;
    if (kind !== 'audio' && kind !== 'video') throw new RequestError('"kind" must be "audio" or "video".');
    const rtpParameters = requireObject(payload.rtpParameters, '"rtpParameters"');
    // mediasoup 3.8 maps codecs by name alone and would take VP8 as "audio".
    const codecs = Array.isArray(rtpParameters.codecs) ? rtpParameters.codecs : [];
    if (codecs.some((codec) => typeof codec?.mimeType === 'string' && !codec.mimeType.toLowerCase().startsWith(`${kind}/`))) {
      throw new RequestError(`Cannot produce: the codecs of a "${kind}" producer must all be ${kind} codecs.`);
    }
    const appData = payload.appData === undefined ? {} : requireObject(payload.appData, '"appData"');
    const producer = await this.#create(peer, 'producers', MAX_PRODUCERS_PER_PEER, () =>
      fromClient('Cannot produce', () => transport.produce({ kind, rtpParameters, appData })),
    );
    this.#producers.set(producer.id, { producer, socketId });
    producer.observer.once('close', () => this.#producers.delete(producer.id));
    return producer;
  }

  /** Every live producer of the room except those of `socketId`, as { producer, socketId }. */
  producersOfOthers(socketId) {
    return [...this.#producers.values()].filter((entry) => entry.socketId !== socketId);
  }

  async consume(socketId, payload) {
    const peer = this.#peer(socketId);
    const producerId = requireString(payload, 'producerId');
    const transport = this.#ownTransport(peer, payload, false);
    const rtpCapabilities = requireObject(payload.rtpCapabilities, '"rtpCapabilities"');
    const entry = this.#producers.get(producerId);
    if (entry === undefined) throw new RequestError('There is no such producer in this room (any more).');
    const layers = simulcastLayers(entry.producer);
    const router = await this.router();
    if (!router.canConsume({ producerId, rtpCapabilities })) {
      throw new RequestError('The given RTP capabilities cannot receive this producer.');
    }
    // Paused until its peer says it is ready, so no early packets are lost.
    // The consumer keeps its producer's layer sizes (appData.layers) for the answer.
    return this.#create(peer, 'consumers', MAX_CONSUMERS_PER_PEER, () =>
      fromClient('Cannot consume', () =>
        transport.consume({ producerId, rtpCapabilities, paused: true, appData: layers === undefined ? {} : { layers } }),
      ),
    );
  }

  #ownConsumer(peer, payload) {
    const consumer = peer.consumers.get(requireString(payload, 'consumerId'));
    // Another peer's consumer reads as unknown, as its transports do.
    if (consumer === undefined) throw new RequestError('There is no such consumer of yours.');
    return consumer;
  }

  async resume(socketId, payload) {
    const peer = this.#peer(socketId);
    const consumer = this.#ownConsumer(peer, payload);
    await fromClient('Cannot resume the consumer', () => consumer.resume());
  }

  /**
   * The layer a receiver wants of a simulcast producer, say the lower one for a
   * small tile. mediasoup takes a layer beyond the producer's as its highest,
   * and ignores the request for a consumer that has no layers to choose from.
   */
  async setPreferredLayers(socketId, payload) {
    const peer = this.#peer(socketId);
    const consumer = this.#ownConsumer(peer, payload);
    const spatialLayer = requireLayer(payload, 'spatialLayer');
    // Left out, mediasoup forwards every temporal layer of the chosen one.
    const temporalLayer = payload.temporalLayer === undefined ? undefined : requireLayer(payload, 'temporalLayer');
    await fromClient('Cannot set the preferred layers', () => consumer.setPreferredLayers({ spatialLayer, temporalLayer }));
  }

  /**
   * The peer's own transports, producers and consumers with mediasoup's statistics.
   * One that closes while its statistics are read (a consumer whose producer just
   * left) is left out, as it would have been a moment later.
   */
  async stats(socketId) {
    const peer = this.#peer(socketId);
    const describe = async (objects, fields) => {
      const described = await Promise.all([...objects.values()].map(async (object) => {
        try {
          return { ...fields(object), stats: await object.getStats() };
        } catch (error) {
          if (object.closed) return null;
          throw error;
        }
      }));
      return described.filter((entry) => entry !== null);
    };
    return fromClient('Cannot read the statistics', async () => ({
      transports: await describe(peer.transports, (t) => ({
        id: t.id, sender: t.appData.sender, iceState: t.iceState, dtlsState: t.dtlsState,
      })),
      producers: await describe(peer.producers, (p) => ({ id: p.id, kind: p.kind, paused: p.paused })),
      consumers: await describe(peer.consumers, (c) => ({
        id: c.id, producerId: c.producerId, kind: c.kind, paused: c.paused, producerPaused: c.producerPaused,
        preferredLayers: c.preferredLayers,
      })),
    }));
  }

  /**
   * Closes the peer's transports, and with them its producers, the consumers
   * of those producers elsewhere in the room, and its own consumers.
   */
  releasePeer(socketId) {
    const peer = this.#peers.get(socketId);
    if (peer === undefined) return;
    this.#peers.delete(socketId);
    peer.closed = true;
    for (const transport of peer.transports.values()) transport.close();
  }

  /** Closes the router and everything on it; for a room that is gone. */
  close() {
    if (this.#closed) return;
    for (const socketId of [...this.#peers.keys()]) this.releasePeer(socketId);
    this.#closed = true;
    // A router still being created is closed when it arrives (constructor).
    this.#router?.close();
  }
}
