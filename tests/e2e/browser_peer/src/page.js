// The page inside Chromium. The driver (peer.mjs) calls window.corvanePeer and
// receives event lines through window.corvaneReport, which it exposes before
// the page loads.
import { errorText, Meeting } from './meeting.js';

let meeting = null;
const formerSocketIds = new Set();

function leave() {
  if (meeting === null) return;
  // Read before leaving: a disconnected socket forgets its id.
  const socketId = meeting.socket?.id;
  meeting.leave();
  if (socketId !== undefined) formerSocketIds.add(socketId);
}

window.corvanePeer = {
  /** Resolves with {socketId} or {error}; a failed join leaves nothing behind. */
  async join({ origin, roomId, name, codec, size, timecode }) {
    leave();
    meeting = new Meeting({ origin, roomId, name, codec, size, timecode, formerSocketIds, report: (event) => window.corvaneReport(event) });
    try {
      return { socketId: await meeting.join() };
    } catch (error) {
      leave();
      return { error: errorText(error) };
    }
  },

  leave,

  stats() {
    return meeting === null ? { consumers: [], producers: [] } : meeting.stats();
  },

  timing() {
    return meeting?.timing ?? null;
  },
};
