// How the peer reads what other participants announce ("getProducers" entries,
// "newProducer", "peerMediaStateChanged"), with the same lenient rules as our
// desktop client, so both kinds of test peer report the same media states.

function flag(value, otherwise) {
  return typeof value === 'boolean' ? value : otherwise;
}

/** A JSON number truncated toward zero; anything else is 0. No modulo, no snapping. */
export function normalizeRotation(value) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : 0;
}

/** The "peerMediaStateChanged" line for an announced state; socketId may stand in as "unknown". */
export function mediaStateEvent(payload, socketId) {
  return {
    event: 'peerMediaStateChanged',
    socketId,
    name: typeof payload.name === 'string' ? payload.name : null,
    isMuted: !flag(payload.audioEnabled, true),
    videoEnabled: flag(payload.videoEnabled, true),
    screenSharing: flag(payload.screenSharing, false),
    rotation: normalizeRotation(payload.rotation),
  };
}

/**
 * What a producer entry asks us to consume, or null when it cannot be consumed:
 * a missing producer id, or a rotation that is neither a number nor null.
 */
export function consumableProducer(entry) {
  if (typeof entry.producerId !== 'string') return null;
  const { rotation } = entry;
  if (rotation !== undefined && rotation !== null && typeof rotation !== 'number') return null;
  return {
    producerId: entry.producerId,
    peerId: typeof entry.socketId === 'string' ? entry.socketId : 'unknown',
    peerName: typeof entry.name === 'string' ? entry.name : null,
    rotation: normalizeRotation(rotation),
  };
}
