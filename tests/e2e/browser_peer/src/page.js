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

// Shows the received videos as a meeting page would: a square grid filling the window
// (3x3 for nine), each picture covering its cell. Audio elements take no cell.
function layOutAsGrid() {
  const style = document.createElement('style');
  style.textContent = `
    html, body { margin: 0; height: 100%; background: #202124; overflow: hidden; }
    body { display: grid; gap: 4px; grid-auto-rows: 1fr; }
    video { width: 100%; height: 100%; min-height: 0; object-fit: cover; background: #000; }`;
  document.head.append(style);
  const columns = () => {
    const videos = document.body.querySelectorAll('video').length;
    document.body.style.gridTemplateColumns = `repeat(${Math.max(1, Math.ceil(Math.sqrt(videos)))}, 1fr)`;
  };
  new MutationObserver(columns).observe(document.body, { childList: true });
  columns();
}

window.corvanePeer = {
  /** Resolves with {socketId} or {error}; a failed join leaves nothing behind. */
  async join({ origin, roomId, name, codec, size, simulcast, timecode, receiveOnly, grid }) {
    leave();
    if (grid && !document.head.querySelector('style')) layOutAsGrid();
    meeting = new Meeting({ origin, roomId, name, codec, size, simulcast, timecode, receiveOnly, formerSocketIds, report: (event) => window.corvaneReport(event) });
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
