// The SFU requests against the real server with real mediasoup workers. No
// media flows here (no ICE/DTLS peer); mediasoup accepts transports, producers
// and consumers without it, which is what the signalling has to get right.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import { DEFAULTS } from '../src/config.js';
import { named, nextEvent, record, request, settle, startServer, waitFor } from './support/signal.js';

const FINGERPRINT = Array.from({ length: 32 }, (_, i) => i.toString(16).padStart(2, '0').toUpperCase()).join(':');
const DTLS = { role: 'client', fingerprints: [{ algorithm: 'sha-256', value: FINGERPRINT }] };

// What a browser's send transport declares, reduced to what mediasoup needs.
function audioRtp(ssrc) {
  return {
    mid: String(ssrc),
    codecs: [{ mimeType: 'audio/opus', payloadType: 111, clockRate: 48000, channels: 2, parameters: { useinbandfec: 1 } }],
    headerExtensions: [],
    encodings: [{ ssrc }],
    rtcp: { cname: 'corvane-test' },
  };
}

function videoRtp(ssrc, mimeType = 'video/VP8') {
  return {
    mid: String(ssrc),
    codecs: [{
      mimeType,
      payloadType: 96,
      clockRate: 90000,
      parameters: mimeType === 'video/H264' ? { 'packetization-mode': 1, 'profile-level-id': '42e01f' } : {},
      rtcpFeedback: [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }, { type: 'ccm', parameter: 'fir' }],
    }],
    headerExtensions: [],
    encodings: [{ ssrc }],
    rtcp: { cname: 'corvane-test' },
  };
}

// The desktop client's camera: two SSRC-keyed encodings with RTX, lowest first.
function simulcastRtp(ssrc) {
  const rtp = videoRtp(ssrc);
  rtp.codecs.push({ mimeType: 'video/rtx', payloadType: 97, clockRate: 90000, parameters: { apt: 96 } });
  rtp.encodings = [
    { ssrc, rtx: { ssrc: ssrc + 1 }, scaleResolutionDownBy: 2 },
    { ssrc: ssrc + 2, rtx: { ssrc: ssrc + 3 } },
  ];
  return rtp;
}

const LAYERS = [{ width: 640, height: 360 }, { width: 1280, height: 720 }];

const MEDIA_STATE = { audioEnabled: false, videoEnabled: true, screenSharing: true, rotation: 90 };

/** A joined client's media setup: the device capabilities are the router's own. */
async function withTransports(socket) {
  const rtpCapabilities = await request(socket, 'getRouterRtpCapabilities', {});
  const send = (await request(socket, 'createWebRtcTransport', { sender: true })).params;
  const recv = (await request(socket, 'createWebRtcTransport', { sender: false })).params;
  return { socket, rtpCapabilities, send, recv };
}

function produce(who, kind, rtpParameters, appData) {
  return request(who.socket, 'produce', { transportId: who.send.id, kind, rtpParameters, appData });
}

function consume(who, producerId) {
  return request(who.socket, 'consume', { producerId, transportId: who.recv.id, rtpCapabilities: who.rtpCapabilities });
}

describe('media (mediasoup)', () => {
  // Two workers, so that spreading rooms over them can be seen.
  const server = startServer({ media: { workers: 2 } });
  before(() => server.start());
  afterEach(() => server.disconnectClients());
  after(async () => {
    await server.stop();
    assert.deepEqual(server.errors, []);
  });

  const participant = async (roomId, name) => withTransports(await server.join(roomId, name));

  test('the router offers opus, VP8 and H264 (packetization-mode 1)', async () => {
    const socket = await server.join(await server.newRoom());
    const { codecs, headerExtensions } = await request(socket, 'getRouterRtpCapabilities', {});
    assert.ok(Array.isArray(headerExtensions));
    const find = (mimeType) => codecs.find((codec) => codec.mimeType === mimeType);
    assert.equal(find('audio/opus').clockRate, 48000);
    assert.equal(find('audio/opus').channels, 2);
    assert.equal(find('video/VP8').clockRate, 90000);
    assert.deepEqual(find('video/H264').parameters, {
      'packetization-mode': 1, 'profile-level-id': '42e01f', 'level-asymmetry-allowed': 1,
    });
  });

  test('send and receive transports: the keys the client library needs, on loopback, UDP and TCP', async () => {
    const ada = await participant(await server.newRoom(), 'Ada');
    for (const params of [ada.send, ada.recv]) {
      assert.deepEqual(Object.keys(params).sort(), ['dtlsParameters', 'iceCandidates', 'iceParameters', 'id']);
      assert.ok(params.iceParameters.usernameFragment && params.iceParameters.password);
      assert.ok(params.dtlsParameters.fingerprints.length > 0);
      assert.deepEqual(new Set(params.iceCandidates.map((c) => c.ip)), new Set(['127.0.0.1']));
      assert.deepEqual(new Set(params.iceCandidates.map((c) => c.protocol)), new Set(['udp', 'tcp']));
      for (const { port } of params.iceCandidates) assert.ok(port >= 40000 && port <= 49999, `port ${port}`);
    }
    assert.notEqual(ada.send.id, ada.recv.id);
  });

  test('connectTransport: a peer connects its own transports, never another peer\'s', async () => {
    const roomId = await server.newRoom();
    const ada = await participant(roomId, 'Ada');
    const bea = await participant(roomId, 'Bea');

    assert.match((await request(bea.socket, 'connectTransport', { transportId: ada.send.id, dtlsParameters: DTLS })).error, /no such transport of yours/);
    assert.deepEqual(await request(ada.socket, 'connectTransport', { transportId: ada.send.id, dtlsParameters: DTLS }), {});
    assert.deepEqual(await request(ada.socket, 'connectTransport', { transportId: ada.recv.id, dtlsParameters: DTLS }), {});
    // mediasoup connects a transport once; the refusal reaches the client as text.
    assert.match((await request(ada.socket, 'connectTransport', { transportId: ada.send.id, dtlsParameters: DTLS })).error, /^Cannot connect the transport: /);
  });

  test('produce answers the id and announces the producer, with its owner\'s state, to the others only', async () => {
    const roomId = await server.newRoom();
    const ada = await participant(roomId, 'Ada');
    const bea = await participant(roomId, 'Bea');
    const adaSees = record(ada.socket);
    const beaSees = record(bea.socket);
    ada.socket.emit('updatePeerMediaState', MEDIA_STATE);

    const video = await produce(ada, 'video', videoRtp(1111), { source: 'webcam', rotation: 270 });
    const audio = await produce(ada, 'audio', audioRtp(2222), { source: 'mic' });
    const h264 = await produce(ada, 'video', videoRtp(3333, 'video/H264'), { source: 'screen', rotation: 'sideways' });
    assert.deepEqual(Object.keys(video), ['id']);
    await settle(ada.socket, bea.socket);

    const entry = (producerId, rotation) => ({ producerId, socketId: ada.socket.id, name: 'Ada', ...MEDIA_STATE, rotation });
    assert.deepEqual(named(beaSees, 'newProducer'), [
      // Video: the rotation it was captured with; otherwise the peer's own.
      entry(video.id, 270),
      entry(audio.id, MEDIA_STATE.rotation),
      entry(h264.id, MEDIA_STATE.rotation),
    ]);
    assert.deepEqual(named(adaSees, 'newProducer'), []);

    // getProducers: the others' producers only, with the owner's state as it is now.
    ada.socket.emit('updatePeerMediaState', { ...MEDIA_STATE, audioEnabled: true });
    await settle(ada.socket);
    assert.deepEqual(await request(ada.socket, 'getProducers', {}), []);
    const listed = await request(bea.socket, 'getProducers', {});
    assert.deepEqual(listed.map((p) => p.producerId).sort(), [video.id, audio.id, h264.id].sort());
    assert.ok(listed.every((p) => p.audioEnabled === true && p.socketId === ada.socket.id));
    assert.equal(listed.find((p) => p.producerId === video.id).rotation, 270);
  });

  test('consume gives a paused consumer that its own peer resumes; stats show the declared SSRCs', async () => {
    const roomId = await server.newRoom();
    const ada = await participant(roomId, 'Ada');
    const bea = await participant(roomId, 'Bea');
    const cy = await participant(roomId, 'Cy');
    const video = await produce(ada, 'video', videoRtp(4444), { source: 'webcam', rotation: 0 });
    const audio = await produce(ada, 'audio', audioRtp(5555), { source: 'mic' });

    const answer = await consume(bea, video.id);
    assert.deepEqual(Object.keys(answer), ['params']);
    const { params } = answer;
    assert.deepEqual(Object.keys(params).sort(), ['id', 'kind', 'producerId', 'rtpParameters']);
    assert.equal(params.producerId, video.id);
    assert.equal(params.kind, 'video');
    assert.equal(params.rtpParameters.codecs[0].mimeType, 'video/VP8');
    assert.equal((await consume(bea, audio.id)).params.kind, 'audio');

    const consumerState = async () => (await request(bea.socket, 'getStats', {})).consumers.find((c) => c.id === params.id);
    assert.equal((await consumerState()).paused, true);
    // Someone else's consumer id is not theirs to resume.
    assert.match((await request(cy.socket, 'resume', { consumerId: params.id })).error, /no such consumer of yours/);
    assert.equal((await consumerState()).paused, true);
    // As the client sends it: no acknowledgement.
    bea.socket.emit('resume', { consumerId: params.id });
    await settle(bea.socket);
    assert.equal((await consumerState()).paused, false);
    assert.deepEqual(await request(bea.socket, 'resume', { consumerId: params.id }), {});

    const stats = await request(ada.socket, 'getStats', {});
    assert.deepEqual(stats.producers.map((p) => p.kind).sort(), ['audio', 'video']);
    assert.deepEqual(stats.transports.map((t) => t.sender).sort(), [false, true]);
    assert.deepEqual(stats.consumers, []);
    // No packets have flowed, so mediasoup has no stream statistics yet; each entry has a list.
    for (const entry of [...stats.producers, ...stats.transports]) assert.ok(Array.isArray(entry.stats));
  });

  test('bad requests get an error and change nothing', async () => {
    const roomId = await server.newRoom();
    const ada = await participant(roomId, 'Ada');
    const bea = await participant(roomId, 'Bea');
    const { id: producerId } = await produce(ada, 'video', videoRtp(6666), {});
    const outsider = await server.connect();
    const send = ada.send.id;
    const recv = ada.recv.id;
    const caps = ada.rtpCapabilities;

    const CASES = [
      ['media before joining', outsider, 'getRouterRtpCapabilities', {}, /^Join a room first\.$/],
      ['payload that is not an object', ada.socket, 'createWebRtcTransport', 'send', /must be a JSON object/],
      ['transport without "sender"', ada.socket, 'createWebRtcTransport', {}, /"sender" must be true or false/],
      ['"sender" as text', ada.socket, 'createWebRtcTransport', { sender: 'true' }, /"sender" must be true or false/],
      ['connect without transport id', ada.socket, 'connectTransport', { dtlsParameters: DTLS }, /"transportId" must be a non-empty string/],
      ['connect an unknown transport', ada.socket, 'connectTransport', { transportId: 'nope', dtlsParameters: DTLS }, /no such transport of yours/],
      ['connect without DTLS parameters', ada.socket, 'connectTransport', { transportId: send }, /"dtlsParameters" must be a JSON object/],
      ['connect with empty DTLS parameters', ada.socket, 'connectTransport', { transportId: send, dtlsParameters: {} }, /^Cannot connect the transport: /],
      ['produce an unknown kind', ada.socket, 'produce', { transportId: send, kind: 'data', rtpParameters: videoRtp(1) }, /"kind" must be "audio" or "video"/],
      ['produce without RTP parameters', ada.socket, 'produce', { transportId: send, kind: 'video' }, /"rtpParameters" must be a JSON object/],
      ['produce with appData that is not an object', ada.socket, 'produce', { transportId: send, kind: 'video', rtpParameters: videoRtp(2), appData: 'webcam' }, /"appData" must be a JSON object/],
      ['produce on a receive transport', ada.socket, 'produce', { transportId: recv, kind: 'video', rtpParameters: videoRtp(3) }, /needs a send transport/],
      ['produce on another peer\'s transport', bea.socket, 'produce', { transportId: send, kind: 'video', rtpParameters: videoRtp(4) }, /no such transport of yours/],
      ['produce without codecs', ada.socket, 'produce', { transportId: send, kind: 'video', rtpParameters: { ...videoRtp(5), codecs: [] } }, /^Cannot produce: /],
      ['produce a codec the router lacks', ada.socket, 'produce', { transportId: send, kind: 'video', rtpParameters: videoRtp(6, 'video/VP9') }, /^Cannot produce: /],
      ['produce audio with video parameters', ada.socket, 'produce', { transportId: send, kind: 'audio', rtpParameters: videoRtp(7) }, /^Cannot produce: /],
      ['produce an SSRC already in use', ada.socket, 'produce', { transportId: send, kind: 'video', rtpParameters: videoRtp(6666) }, /^Cannot produce: /],
      ['consume an unknown producer', bea.socket, 'consume', { producerId: 'nope', transportId: bea.recv.id, rtpCapabilities: caps }, /no such producer/],
      ['consume on a send transport', bea.socket, 'consume', { producerId, transportId: bea.send.id, rtpCapabilities: caps }, /needs a receive transport/],
      ['consume without capabilities', bea.socket, 'consume', { producerId, transportId: bea.recv.id }, /"rtpCapabilities" must be a JSON object/],
      ['consume with capabilities that cannot receive it', bea.socket, 'consume', { producerId, transportId: bea.recv.id, rtpCapabilities: { codecs: [] } }, /cannot receive this producer/],
      ['consume without producer id', bea.socket, 'consume', { transportId: bea.recv.id, rtpCapabilities: caps }, /"producerId" must be a non-empty string/],
      ['resume an unknown consumer', bea.socket, 'resume', { consumerId: 'nope' }, /no such consumer of yours/],
      ['resume without consumer id', bea.socket, 'resume', {}, /"consumerId" must be a non-empty string/],
    ];
    for (const [name, socket, event, payload, message] of CASES) {
      const answer = await request(socket, event, payload);
      assert.match(answer?.error ?? '', message, `${name}: ${JSON.stringify(answer)}`);
    }

    assert.deepEqual((await request(bea.socket, 'getProducers', {})).map((p) => p.producerId), [producerId]);
    assert.equal((await request(bea.socket, 'getStats', {})).consumers.length, 0);
  });

  test('consuming a simulcast producer answers its layer sizes, lowest first, and only the sizes', async () => {
    const roomId = await server.newRoom();
    const ada = await participant(roomId, 'Ada');
    const bea = await participant(roomId, 'Bea');
    const declared = [{ ...LAYERS[0], label: '<b>low</b>' }, { ...LAYERS[1], rid: 'h', extra: { deep: true } }];
    const { id } = await produce(ada, 'video', simulcastRtp(8000), { source: 'webcam', layers: declared });

    const { params } = await consume(bea, id);
    assert.deepEqual(params.layers, LAYERS);
    assert.equal(params.producerId, id);
  });

  test('layer sizes that do not fit the encodings are left out of the consume answer', async () => {
    const roomId = await server.newRoom();
    const bea = await participant(roomId, 'Bea');
    const [low, high] = LAYERS;
    const CASES = [
      ['no layers declared', undefined],
      ['layers not an array', { 0: low, 1: high }],
      ['fewer layers than encodings', [low]],
      ['more layers than encodings', [low, high, { width: 1920, height: 1080 }]],
      ['a layer that is not an object', [low, '1280x720']],
      ['a layer that is null', [low, null]],
      ['a layer that is an array', [low, [1280, 720]]],
      ['a fractional width', [{ ...low, width: 640.5 }, high]],
      ['a width as text', [{ ...low, width: '640' }, high]],
      ['no height', [low, { width: 1280 }]],
      ['a zero width', [{ ...low, width: 0 }, high]],
      ['a negative height', [low, { ...high, height: -720 }]],
      ['a side beyond 16384', [low, { ...high, width: 16385 }]],
      ['a single encoding', [low], videoRtp(8100)],
    ];
    for (const [name, layers, rtpParameters = simulcastRtp(8200)] of CASES) {
      // A fresh producer peer each time: a peer may only have a few producers.
      const ada = await participant(roomId, 'Ada');
      const { id } = await produce(ada, 'video', rtpParameters, { layers });
      assert.ok(id, name);
      const { params } = await consume(bea, id);
      assert.equal(params.producerId, id, name);
      assert.equal('layers' in params, false, `${name}: ${JSON.stringify(params.layers)}`);
      const gone = nextEvent(bea.socket, 'peerDisconnected');
      ada.socket.disconnect();
      await gone;
    }
  });

  test('setConsumerPreferredLayers picks the layer of the sender\'s own consumer', async () => {
    const roomId = await server.newRoom();
    const ada = await participant(roomId, 'Ada');
    const bea = await participant(roomId, 'Bea');
    const cy = await participant(roomId, 'Cy');
    const consumerOf = async (rtpParameters, kind = 'video') =>
      (await consume(bea, (await produce(ada, kind, rtpParameters, { layers: LAYERS })).id)).params.id;
    const simulcast = await consumerOf(simulcastRtp(9000));
    const set = (socket, payload) => request(socket, 'setConsumerPreferredLayers', payload);
    const preferred = async () =>
      (await request(bea.socket, 'getStats', {})).consumers.find((c) => c.id === simulcast).preferredLayers;
    // mediasoup starts a simulcast consumer on the highest layer.
    assert.deepEqual(await preferred(), { spatialLayer: 1, temporalLayer: 0 });

    // As the client sends it: no acknowledgement.
    bea.socket.emit('setConsumerPreferredLayers', { consumerId: simulcast, spatialLayer: 0 });
    await settle(bea.socket);
    assert.deepEqual(await preferred(), { spatialLayer: 0, temporalLayer: 0 });
    // A layer beyond the producer's is its highest.
    assert.deepEqual(await set(bea.socket, { consumerId: simulcast, spatialLayer: 7, temporalLayer: 0 }), {});
    assert.deepEqual(await preferred(), { spatialLayer: 1, temporalLayer: 0 });
    assert.deepEqual(await set(bea.socket, { consumerId: simulcast, spatialLayer: 0, temporalLayer: 0 }), {});

    // Consumers without layers to choose from take it and stay as they are.
    for (const consumerId of [await consumerOf(audioRtp(9100), 'audio'), await consumerOf(videoRtp(9200))]) {
      assert.deepEqual(await set(bea.socket, { consumerId, spatialLayer: 0 }), {});
    }

    const CASES = [
      ['another peer\'s consumer', cy.socket, { consumerId: simulcast, spatialLayer: 1 }, /^There is no such consumer of yours\.$/],
      ['an unknown consumer', bea.socket, { consumerId: 'nope', spatialLayer: 1 }, /no such consumer of yours/],
      ['no consumer id', bea.socket, { spatialLayer: 1 }, /^"consumerId" must be a non-empty string\.$/],
      ['a payload that is not an object', bea.socket, [simulcast, 1], /must be a JSON object/],
      ['no spatial layer', bea.socket, { consumerId: simulcast }, /^"spatialLayer" must be an integer from 0 to 15\.$/],
      ['a negative spatial layer', bea.socket, { consumerId: simulcast, spatialLayer: -1 }, /"spatialLayer" must be an integer/],
      ['a fractional spatial layer', bea.socket, { consumerId: simulcast, spatialLayer: 0.5 }, /"spatialLayer" must be an integer/],
      ['a spatial layer as text', bea.socket, { consumerId: simulcast, spatialLayer: '1' }, /"spatialLayer" must be an integer/],
      ['a null spatial layer', bea.socket, { consumerId: simulcast, spatialLayer: null }, /"spatialLayer" must be an integer/],
      // mediasoup would wrap it to 16 bits.
      ['a spatial layer of 65537', bea.socket, { consumerId: simulcast, spatialLayer: 65537 }, /"spatialLayer" must be an integer/],
      ['a negative temporal layer', bea.socket, { consumerId: simulcast, spatialLayer: 1, temporalLayer: -1 }, /^"temporalLayer" must be an integer from 0 to 15\.$/],
      ['a null temporal layer', bea.socket, { consumerId: simulcast, spatialLayer: 1, temporalLayer: null }, /"temporalLayer" must be an integer/],
    ];
    for (const [name, socket, payload, message] of CASES) {
      const answer = await set(socket, payload);
      assert.match(answer?.error ?? '', message, `${name}: ${JSON.stringify(answer)}`);
    }
    assert.deepEqual(await preferred(), { spatialLayer: 0, temporalLayer: 0 });
  });

  test('a peer has at most a few transports', async () => {
    const socket = await server.join(await server.newRoom());
    const perPeer = DEFAULTS.maxTransportsPerConnection;
    const answers = await Promise.all(
      Array.from({ length: perPeer + 2 }, () => request(socket, 'createWebRtcTransport', { sender: true })),
    );
    assert.equal(answers.filter((a) => a.params).length, perPeer);
    for (const a of answers.filter((a) => !a.params)) assert.match(a.error, /^At most \d+ transports per participant\.$/);
  });

  test('leaving closes the peer\'s producers and the consumers of them, and the others hear of it', async () => {
    const roomId = await server.newRoom();
    const ada = await participant(roomId, 'Ada');
    const bea = await participant(roomId, 'Bea');
    const { id: producerId } = await produce(ada, 'video', videoRtp(7777), { source: 'webcam', rotation: 0 });
    const { params } = await consume(bea, producerId);
    assert.equal((await request(bea.socket, 'getStats', {})).consumers.length, 1);

    // At the moment "peerDisconnected" arrives, the producer must already be gone.
    const tooLate = new Promise((resolve) => {
      bea.socket.once('peerDisconnected', (payload) => resolve([payload, consume(bea, producerId)]));
    });
    const adaId = ada.socket.id;
    ada.socket.disconnect();
    // Statistics asked for while the consumer closes still answer.
    const statsWhileLeaving = request(bea.socket, 'getStats', {});
    const [gone, lateAnswer] = await tooLate;
    assert.ok(Array.isArray((await statsWhileLeaving).consumers), JSON.stringify(await statsWhileLeaving));
    assert.deepEqual(gone, { socketId: adaId });
    assert.match((await lateAnswer).error, /no such producer/);
    assert.deepEqual(await request(bea.socket, 'getProducers', {}), []);
    // mediasoup closes the consumer when its worker reports the producer closed.
    await waitFor(async () => (await request(bea.socket, 'getStats', {})).consumers.length === 0, 'the consumer to close');
    assert.match((await request(bea.socket, 'resume', { consumerId: params.id })).error, /no such consumer/);
  });

  test('a peer that leaves while its transport is still being made leaves nothing behind', async () => {
    const roomId = await server.newRoom();
    const ada = await server.join(roomId, 'Ada');
    const bea = await participant(roomId, 'Bea');
    const router = await server.signal.sessions.room(roomId).media.router();
    const gone = nextEvent(bea.socket, 'peerDisconnected');
    ada.emit('createWebRtcTransport', { sender: true }, () => {});
    ada.emit('createWebRtcTransport', { sender: false }, () => {});
    ada.disconnect();
    await gone;
    await waitFor(async () => (await router.dump()).transportIds.length === 2, 'only Bea\'s transports');
  });

  test('a room\'s router exists while the room is occupied; rooms take the workers in turn', async () => {
    const workers = server.signal.media.workers;
    const createdOn = [];
    const listeners = workers.map((worker, index) => {
      const listener = () => createdOn.push(index);
      worker.observer.on('newrouter', listener);
      return listener;
    });

    const roomA = await server.newRoom();
    const roomB = await server.newRoom();
    const ada = await participant(roomA, 'Ada');
    const bea = await participant(roomA, 'Bea');
    const cy = await participant(roomB, 'Cy');
    // Two new rooms in a row: one router on each worker.
    workers.forEach((worker, index) => worker.observer.off('newrouter', listeners[index]));
    assert.deepEqual(createdOn.sort(), [0, 1]);

    const router = await server.signal.sessions.room(roomA).media.router();
    ada.socket.disconnect();
    await settle(bea.socket);
    assert.equal(router.closed, false);
    bea.socket.disconnect();
    await waitFor(() => router.closed, 'the router of the empty room to close');
    assert.equal(server.signal.sessions.room(roomA), null);

    // Coming back makes a fresh router.
    const dan = await participant(roomA, 'Dan');
    const again = await server.signal.sessions.room(roomA).media.router();
    assert.notEqual(again.id, router.id);
    assert.equal(again.closed, false);
    dan.socket.disconnect();
    cy.socket.disconnect();
  });
});

describe('the server-wide transport budget', () => {
  const server = startServer({ media: { maxTransports: 5 } });
  before(() => server.start());
  after(async () => {
    await server.stop();
    assert.deepEqual(server.errors, []);
  });

  test('refuses transports beyond the budget with a clear error, and frees them with their peer', async () => {
    const roomId = await server.newRoom();
    const ada = await server.join(roomId, 'Ada');
    const bea = await server.join(roomId, 'Bea');
    const create = (socket) => request(socket, 'createWebRtcTransport', { sender: false });
    const adas = await Promise.all(Array.from({ length: 4 }, () => create(ada)));
    assert.ok(adas.every((answer) => answer.params));
    assert.ok((await create(bea)).params);
    assert.deepEqual(await create(bea), {
      error: 'The server cannot open more media connections right now (all 5 are in use); try again later.',
      code: 'serverBusy',
    });

    const gone = nextEvent(bea, 'peerDisconnected');
    ada.disconnect();
    await gone;
    assert.ok((await create(bea)).params);
  });
});

describe('a media worker that dies', () => {
  const server = startServer({ media: { workers: 2 } });
  before(() => server.start());
  after(async () => {
    await server.stop();
    assert.deepEqual(server.errors, []);
  });

  test('is replaced; its rooms get a new router and their peers come back through their reconnect', async () => {
    const [roomA, roomB] = [await server.newRoom(), await server.newRoom()];
    // Ada rejoins on every connection, as the desktop client does.
    const joins = [];
    const ada = await server.connect({
      reconnection: true,
      reconnectionDelay: 20,
      reconnectionDelayMax: 50,
      onConnect: (socket) => socket.emit('joinRoom', { roomId: roomA, name: 'Ada' }, (answer) => joins.push(answer)),
    });
    await waitFor(() => joins.length === 1, 'the first join');
    const before = await withTransports(ada);
    await produce(before, 'video', videoRtp(1000), {});
    const cy = await withTransports(await server.join(roomB, 'Cy'));
    const cyId = cy.socket.id;
    const doomed = server.signal.sessions.room(roomA).media.worker;
    assert.notEqual(server.signal.sessions.room(roomB).media.worker, doomed, 'the rooms are on different workers');

    const cut = nextEvent(ada, 'disconnect');
    process.kill(doomed.pid, 'SIGKILL');
    // Not "io server disconnect": that would keep the client away.
    assert.equal(await cut, 'transport close');
    await waitFor(() => joins.length === 2, 'the rejoin');
    assert.equal(joins[1].ok, true);

    // Media in the rebuilt room works end to end, for the returning peer and a newcomer.
    const again = await withTransports(ada);
    const { id: producerId } = await produce(again, 'video', videoRtp(1001), {});
    const bea = await withTransports(await server.join(roomA, 'Bea'));
    const { params } = await consume(bea, producerId);
    assert.equal(params.producerId, producerId);

    // The other worker's room carried on untouched.
    assert.equal(cy.socket.id, cyId);
    assert.equal((await request(cy.socket, 'getStats', {})).transports.length, 2);
    await waitFor(() => server.signal.media.workers.length === 2, 'the replacement worker');
    assert.ok(!server.signal.media.workers.includes(doomed));
    // The death is worth an operator's attention, and is the only error.
    assert.equal(server.errors.length, 1);
    assert.match(server.errors.pop(), new RegExp(`mediasoup worker ${doomed.pid} died .*starting another`));
  });
});
