// One stay in a room, speaking the signalling protocol the way our desktop client
// does: the same requests in the same order, the same payloads, the same failure
// texts, so a test can swap one kind of peer for the other.
import { Device } from 'mediasoup-client';
import { io } from 'socket.io-client';

import { consumableProducer, mediaStateEvent } from './readings.js';
import { producerStats, RemoteMedia } from './remote_media.js';
import { timecodeCamera } from './timecode.js';

const JOIN_TIME_LIMIT_MS = 15000;
const WHITEBOARD_TIME_LIMIT_MS = 10000;
// "newProducer" can arrive while the join is still creating the receive transport.
const RECV_TRANSPORT_POLL_MS = 200;
const RECV_TRANSPORT_POLLS = 10;

export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The "error" of an answer as text, or null when the answer reports none. */
function answerError(answer) {
  if (!isObject(answer) || answer.error === undefined || answer.error === null) return null;
  return typeof answer.error === 'string' ? answer.error : JSON.stringify(answer.error);
}

function badState(message) {
  return new Error(`Bad state: ${message}`);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function withTimeLimit(promise, ms, message) {
  let timer;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

export class Meeting {
  /**
   * `report` receives every event line for the driver. `codec` is "vp8" or "h264",
   * the codec the camera is published with; `size` ({width, height}) the camera's
   * picture size; with `simulcast` it goes out as our client sends its camera: a layer
   * of a third of the size beside the full one. With `timecode` the camera paints its capture time into each
   * picture, and received pictures are read for theirs. With `receiveOnly` it captures
   * and publishes nothing, and only shows the others. `formerSocketIds` are this page's
   * earlier stays: the server may still list their producers for a moment after a
   * rejoin, and they are not other participants.
   */
  constructor({ origin, roomId, name, codec, size, simulcast, timecode, receiveOnly, formerSocketIds, report }) {
    this.origin = origin;
    this.receiveOnly = receiveOnly;
    this.roomId = roomId;
    this.name = name;
    this.codec = codec;
    this.size = size;
    this.simulcast = simulcast;
    this.timecode = timecode;
    this.timecodeCamera = null;
    this.report = report;
    this.formerSocketIds = formerSocketIds;
    this.joined = false;
    this.closed = false;
    this.socket = null;
    this.device = null;
    this.localStream = null;
    this.sendTransport = null;
    this.recvTransport = null;
    this.producers = [];
    this.remoteMedia = new Map(); // consumer id -> RemoteMedia
    this.departedPeers = new Set();
    // Milliseconds from the start of join(); null until it happened.
    this.timing = {
      localMediaMs: null,
      socketConnectedMs: null,
      roomJoinedMs: null,
      joinedMs: null,
      sendTransportConnectedMs: null,
      recvTransportConnectedMs: null,
      firstFrameMs: null,
    };
    this.started = 0;
  }

  /** Joins; resolves with our socket id or rejects with the text a failed join reports. */
  async join() {
    this.started = performance.now();
    const { width, height } = this.size;
    try {
      this.localStream = this.receiveOnly ? new MediaStream() : await navigator.mediaDevices.getUserMedia({
        audio: true,
        video: this.timecode ? false : { width, height, frameRate: 30 },
      });
    } catch (error) {
      throw new Error(`Failed to get camera: ${errorText(error)}`);
    }
    if (this.timecode && !this.receiveOnly) {
      this.timecodeCamera = timecodeCamera(this.size);
      this.localStream.addTrack(this.timecodeCamera.track);
    }
    this._mark('localMediaMs');

    console.log(`MediasoupService: Connecting to ${this.origin}`);
    // No reconnection: a test peer that lost its server should say so, not
    // quietly come back as a new participant.
    const socket = io(this.origin, { transports: ['websocket', 'polling'], autoConnect: false, reconnection: false });
    this.socket = socket;
    const joined = new Promise((resolve, reject) => {
      socket.on('connect', () => {
        console.log(`Connected to socket ${this.origin}, my socket id: ${socket.id}`);
        this._joinRoom().then(resolve, reject);
      });
      socket.on('connect_error', (error) => reject(new Error(`Connection error: ${errorText(error)}`)));
      socket.io.on('error', (error) => reject(new Error(`Socket error: ${errorText(error)}`)));
      // Our own disconnects come with the failure that caused them.
      socket.on('disconnect', (reason) => {
        if (reason !== 'io client disconnect') reject(new Error(`Disconnected while joining: ${reason}`));
      });
    });
    socket.on('disconnect', (reason) => {
      console.log('Disconnected from socket');
      if (this.joined && !this.closed) this.report({ event: 'disconnected', reason });
    });
    socket.connect();
    await withTimeLimit(joined, JOIN_TIME_LIMIT_MS, 'Timed out joining the meeting.');
    this.joined = true;
    this._mark('joinedMs');
    return socket.id;
  }

  /** Leaves: the server hears the socket close, then everything local is released. */
  leave() {
    if (this.closed) return;
    this.closed = true;
    this.socket?.disconnect();
    this.sendTransport?.close();
    this.recvTransport?.close();
    for (const media of this.remoteMedia.values()) media.close();
    this.remoteMedia.clear();
    this.timecodeCamera?.stop();
    for (const track of this.localStream?.getTracks() ?? []) track.stop();
  }

  async stats() {
    const consumers = await Promise.all([...this.remoteMedia.values()].map((media) => media.stats()));
    const producers = await Promise.all(this.producers.filter((p) => !p.closed).map(producerStats));
    return { consumers, producers };
  }

  _isOurs(socketId) {
    return typeof socketId === 'string' && (socketId === this.socket.id || this.formerSocketIds.has(socketId));
  }

  _mark(name) {
    if (this.timing[name] === null) this.timing[name] = Math.round(performance.now() - this.started);
  }

  _assertOpen() {
    if (this.closed) throw badState('The meeting was left while joining.');
  }

  async _joinRoom() {
    const { socket } = this;
    this._mark('socketConnectedMs');
    const error = answerError(await socket.emitWithAck('joinRoom', { roomId: this.roomId, name: this.name }));
    if (error !== null) {
      socket.disconnect();
      throw new Error(`Failed to join room: ${error}`);
    }
    this._mark('roomJoinedMs');
    socket.on('peerDisconnected', (payload) => this._onPeerDisconnected(payload));
    socket.on('peerMediaStateChanged', (payload) => this._onPeerMediaStateChanged(payload));
    try {
      await this._joinConference();
      const whiteboard = socket.emitWithAck('getWhiteboardState', {});
      const whiteboardError = answerError(await withTimeLimit(whiteboard, WHITEBOARD_TIME_LIMIT_MS,
        'Bad state: Timed out waiting for getWhiteboardState.'));
      if (whiteboardError !== null) throw badState(whiteboardError);
      this._assertOpen();
      socket.emit('updatePeerMediaState', { audioEnabled: true, videoEnabled: true, screenSharing: false, rotation: 0 });
    } catch (error) {
      socket.disconnect();
      throw new Error(`Failed to initialize meeting: ${errorText(error)}`);
    }
  }

  async _joinConference() {
    const { socket } = this;
    const capabilities = socket.emitWithAck('getRouterRtpCapabilities', {});
    socket.on('newProducer', (entry) => this._onProducerAnnounced(entry, true));
    const routerRtpCapabilities = await capabilities;
    const error = answerError(routerRtpCapabilities);
    if (error !== null) throw badState(error);
    this._assertOpen();
    // Headless Chromium names itself HeadlessChrome; the handler is chosen, not guessed.
    this.device = new Device({ handlerName: 'Chrome111' });
    await this.device.load({ routerRtpCapabilities });
    console.log('Mediasoup device loaded');
    await this._createSendTransport();
    await this._createRecvTransport();
    const producers = await socket.emitWithAck('getProducers', {});
    if (!Array.isArray(producers)) throw badState(`"getProducers" answered with ${JSON.stringify(producers)}`);
    this._assertOpen();
    for (const entry of producers) this._onProducerAnnounced(entry, false);
  }

  /** The params of a "createWebRtcTransport" answer. */
  async _transportParams(sender) {
    const answer = await this.socket.emitWithAck('createWebRtcTransport', { sender });
    const error = answerError(answer);
    if (error !== null) throw badState(error);
    if (!isObject(answer?.params)) throw badState(`"createWebRtcTransport" answered without params: ${JSON.stringify(answer)}`);
    this._assertOpen();
    return answer.params;
  }

  /** The "connect" event of either transport, and its connected time for the timing line. */
  _wireTransport(transport, label, timingName) {
    transport.on('connect', ({ dtlsParameters }, callback) => {
      // The answer's content is not looked at; whatever comes back lets media flow.
      const answered = () => callback();
      this.socket.emitWithAck('connectTransport', { transportId: transport.id, dtlsParameters }).then(answered, answered);
    });
    transport.on('connectionstatechange', (state) => {
      if (state === 'connected') this._mark(timingName);
      if ((state === 'failed' || state === 'disconnected') && !this.closed) {
        this.report({ event: 'error', cmd: null, error: `The ${label} transport is ${state}.` });
      }
    });
  }

  async _createSendTransport() {
    const transport = this.device.createSendTransport(await this._transportParams(true));
    this.sendTransport = transport;
    this._wireTransport(transport, 'send', 'sendTransportConnectedMs');
    transport.on('produce', ({ kind, rtpParameters, appData }, callback, errback) => {
      this.socket.emitWithAck('produce', { transportId: transport.id, kind, rtpParameters, appData }).then((answer) => {
        if (typeof answer?.id === 'string') callback({ id: answer.id });
        else errback(new Error(answerError(answer) ?? `"produce" answered without an id: ${JSON.stringify(answer)}`));
      }, errback);
    });
    console.log('Send transport created');

    // Publishing does not hold up the join; the producers come when they come.
    const [camera] = this.localStream.getVideoTracks();
    if (camera !== undefined) {
      // Keep the captured size under load, so receivers see the size that was sent.
      camera.contentHint = 'detail';
      const codec = this._videoCodec();
      if (codec === undefined) {
        this._reportFailure(`Error producing: the router and this browser share no ${this.codec.toUpperCase()} codec.`);
      } else {
        const encodings = this.simulcast ? [{ scaleResolutionDownBy: 3 }, { scaleResolutionDownBy: 1 }] : undefined;
        this._produce({ track: camera, codec, encodings, stopTracks: false, appData: { source: 'webcam', rotation: 0 } }, 'Error producing: ');
      }
    }
    const [microphone] = this.localStream.getAudioTracks();
    if (microphone !== undefined) {
      this._produce({ track: microphone, appData: { source: 'mic' } }, 'Error producing audio: ');
    }
  }

  _videoCodec() {
    const mimeType = this.codec === 'h264' ? 'video/h264' : 'video/vp8';
    const candidates = this.device.sendRtpCapabilities.codecs.filter((c) => c.mimeType.toLowerCase() === mimeType);
    // Our desktop client sends and receives H264 with packetization-mode 1 only.
    return candidates.find((c) => c.parameters?.['packetization-mode'] === 1) ?? candidates[0];
  }

  _produce(options, failurePrefix) {
    this.sendTransport.produce(options).then((producer) => {
      if (this.closed) producer.close();
      else this.producers.push(producer);
    }, (error) => this._reportFailure(failurePrefix + errorText(error)));
  }

  async _createRecvTransport() {
    const transport = this.device.createRecvTransport(await this._transportParams(false));
    this.recvTransport = transport;
    this._wireTransport(transport, 'receive', 'recvTransportConnectedMs');
    console.log('Recv transport created');
  }

  /** An entry of "getProducers" or a "newProducer": report the peer's state, then consume. */
  _onProducerAnnounced(entry, isNew) {
    if (!isObject(entry) || this._isOurs(entry.socketId)) return;
    const socketId = typeof entry.socketId === 'string' ? entry.socketId : 'unknown';
    if (isNew) console.log(`New producer: ${entry.producerId} from ${socketId}`);
    this.report(mediaStateEvent(entry, socketId));
    const wanted = consumableProducer(entry);
    if (wanted === null) {
      this._reportFailure(`Cannot consume the producer entry ${JSON.stringify(entry)}`);
      return;
    }
    this._consume(wanted).catch((error) => this._reportFailure(`Consume error: ${errorText(error)}`));
  }

  async _consume({ producerId, peerId, peerName, rotation }) {
    for (let poll = 0; this.recvTransport === null && poll < RECV_TRANSPORT_POLLS; poll++) {
      await sleep(RECV_TRANSPORT_POLL_MS);
    }
    if (this.recvTransport === null) {
      this._reportFailure('Failed to create recv transport');
      return;
    }
    const answer = await this.socket.emitWithAck('consume', {
      producerId,
      transportId: this.recvTransport.id,
      rtpCapabilities: this.device.recvRtpCapabilities,
    });
    const error = answerError(answer);
    if (error !== null) throw new Error(error);
    if (this.closed) return;
    const { params } = answer;
    const consuming = this.recvTransport.consume({
      id: params.id,
      producerId: params.producerId,
      kind: params.kind === 'audio' ? 'audio' : 'video',
      rtpParameters: params.rtpParameters,
      appData: { peerId, peerName, rotation, kind: params.kind },
    });
    // Like the desktop client: resume at once, without waiting for the local consumer.
    this.socket.emit('resume', { consumerId: params.id });
    const consumer = await consuming;
    if (this.closed || this.departedPeers.has(peerId)) {
      consumer.close();
      return;
    }
    const media = new RemoteMedia(consumer, peerId, {
      onFirstFrame: () => this._mark('firstFrameMs'),
      readTimecode: this.timecode,
    });
    this.remoteMedia.set(consumer.id, media);
    console.log(`MediasoupService: 📱 Consumer created! Stream ID: ${media.stream.id} | Signaling Rotation Metadata: ${rotation} degrees | Kind: ${params.kind}`);
    this.report({ event: 'remoteStream', peerId, peerName, rotation, kind: params.kind });
  }

  _onPeerMediaStateChanged(payload) {
    if (!isObject(payload) || typeof payload.socketId !== 'string' || this._isOurs(payload.socketId)) return;
    this.report(mediaStateEvent(payload, payload.socketId));
  }

  _onPeerDisconnected(payload) {
    if (!isObject(payload) || typeof payload.socketId !== 'string' || this.formerSocketIds.has(payload.socketId)) return;
    const { socketId } = payload;
    this.departedPeers.add(socketId);
    for (const [id, media] of this.remoteMedia) {
      if (media.peerId !== socketId) continue;
      media.close();
      this.remoteMedia.delete(id);
    }
    this.report({ event: 'peerDisconnected', socketId });
  }

  /** Failures after the join are reported, never thrown; after leaving they no longer matter. */
  _reportFailure(text) {
    console.error(text);
    if (!this.closed) this.report({ event: 'error', cmd: null, error: text });
  }
}
