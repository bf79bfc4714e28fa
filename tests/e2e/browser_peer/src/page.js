// The page inside Chromium. The driver (peer.mjs) calls window.corvanePeer and
// receives event lines through window.corvaneReport, which it exposes before
// the page loads.
import { errorText, Meeting } from './meeting.js';

let meeting = null;

window.corvanePeer = {
  /** Resolves with {socketId} or {error}; a failed join leaves nothing behind. */
  async join({ origin, roomId, name, codec }) {
    meeting?.leave();
    meeting = new Meeting({ origin, roomId, name, codec, report: (event) => window.corvaneReport(event) });
    try {
      return { socketId: await meeting.join() };
    } catch (error) {
      meeting.leave();
      return { error: errorText(error) };
    }
  },

  leave() {
    meeting?.leave();
  },

  stats() {
    return meeting === null ? { consumers: [], producers: [] } : meeting.stats();
  },

  timing() {
    return meeting?.timing ?? null;
  },
};
