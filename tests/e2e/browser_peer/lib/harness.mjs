// What tests (and benchmarks) use to drive browser peers: the real signal server,
// rooms on it, and peer processes driven through their JSON lines as the C++ tests
// drive corvane-cli. Kept out of test/, where Node's runner takes every file for a test.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const SERVER_MAIN = fileURLToPath(new URL('../../../../server/src/main.js', import.meta.url));
const PEER = fileURLToPath(new URL('../peer.mjs', import.meta.url));
const LISTENING = /^Corvane signal server listening on (\S+)$/;

/**
 * The signal server of CORVANE_SIGNAL_ORIGIN (CTest's fixture), or else (and always
 * when `own`) one of our own on a free loopback port, stopped by stop().
 */
export async function startSignalServer({ own = false } = {}) {
  const given = process.env.CORVANE_SIGNAL_ORIGIN;
  if (given && !own) return { origin: given, stop: async () => {} };

  // Rooms of its own, in a folder of its own: never the user's, nor another server's.
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'corvane-signal-'));
  const server = spawn(process.execPath, [SERVER_MAIN], {
    env: { ...process.env, HOST: '127.0.0.1', PORT: '0', DATA_DIR: dataDir },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = [];
  server.stderr.on('data', (chunk) => log.push(chunk.toString()));
  const lines = readline.createInterface({ input: server.stdout });
  const origin = await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      log.push(`${line}\n`);
      const listening = LISTENING.exec(line);
      if (listening) resolve(listening[1]);
    });
    server.once('exit', (code) => reject(new Error(`The signal server exited (${code}):\n${log.join('')}`)));
  });
  return {
    origin,
    async stop() {
      if (server.exitCode === null) {
        server.kill('SIGTERM');
        await once(server, 'exit');
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function createRoom(origin) {
  const response = await fetch(new URL('/rooms', origin), { method: 'POST' });
  if (!response.ok) throw new Error(`POST /rooms answered ${response.status}`);
  return (await response.json()).roomId;
}

/**
 * One participant process that speaks JSON lines (the browser peer, or corvane-cli
 * join): its events as they come, and its commands.
 */
class LinePeer {
  constructor(name, command, args, env = {}) {
    this.name = name;
    this.process = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    this.events = [];
    this.stderr = '';
    this.waiters = new Set();
    this.exited = new Promise((resolve) => {
      this.process.once('exit', (code) => {
        this.exitCode = code;
        resolve(code);
        for (const waiter of this.waiters) waiter.check();
      });
    });
    this.process.stderr.on('data', (chunk) => {
      this.stderr += chunk.toString();
    });
    readline.createInterface({ input: this.process.stdout }).on('line', (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        event = { event: 'unparsable', line };
      }
      this.events.push(event);
      for (const waiter of this.waiters) waiter.check();
    });
  }

  /** Sends one command line (an object, or a raw text). */
  send(command) {
    this.process.stdin.write(`${typeof command === 'string' ? command : JSON.stringify(command)}\n`);
  }

  /**
   * The first event at index `from` or later that `matches`; fails when the time is
   * up or the process ends first, with what the peer said so far.
   */
  waitFor(matches, { from = 0, timeoutMs = 20000, what = 'the event' } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          const found = this.events.slice(from).find(matches);
          if (found !== undefined) finish(() => resolve(found));
          else if (this.exitCode !== undefined) finish(() => reject(this._failure(`exited (${this.exitCode}) before ${what}`)));
        },
      };
      const timer = setTimeout(() => finish(() => reject(this._failure(`did not report ${what} within ${timeoutMs} ms`))), timeoutMs);
      const finish = (settle) => {
        clearTimeout(timer);
        this.waiters.delete(waiter);
        settle();
      };
      this.waiters.add(waiter);
      waiter.check();
    });
  }

  waitForEvent(name, options = {}) {
    return this.waitFor((e) => e.event === name, { what: `"${name}"`, ...options });
  }

  async joined({ from = 0 } = {}) {
    const joined = await this.waitFor((e) => e.event === 'joined' || e.event === 'joinFailed', {
      from,
      what: 'the end of its join',
      timeoutMs: 30000,
    });
    if (joined.event === 'joinFailed') throw this._failure(`could not join: ${joined.error}`);
    this.socketId = joined.socketId;
    return joined;
  }

  /** Asks for one line of the `name` command and waits for its answer. */
  async ask(name) {
    const from = this.events.length;
    this.send({ cmd: name });
    return this.waitFor((e) => e.event === name || (e.event === 'error' && e.cmd === name), { from, what: `the answer to "${name}"` });
  }

  /** Sends a command object and waits for its "result" or "error". */
  async command(command) {
    const from = this.events.length;
    this.send(command);
    return this.waitFor((e) => (e.event === 'result' || e.event === 'error') && e.cmd === command.cmd, {
      from,
      what: `the answer to ${JSON.stringify(command)}`,
    });
  }

  /** Leaves with the leave command; resolves with the exit code. */
  async leave() {
    this.send({ cmd: 'leave' });
    return this.exited;
  }

  /** Errors the peer reported on its own (not answers to a command). */
  unpromptedErrors() {
    return this.events.filter((e) => e.event === 'error' && e.cmd === null);
  }

  /** Ends the process at once, whatever state it is in (for cleanup). */
  async kill() {
    if (this.exitCode !== undefined) return;
    this.process.kill('SIGTERM');
    await this.exited;
  }

  _failure(text) {
    const lines = this.events.map((e) => JSON.stringify(e)).join('\n');
    return new Error(`Peer ${this.name} ${text}.\nEvents:\n${lines}\nStandard error (end):\n${this.stderr.slice(-3000)}`);
  }
}

/** Headless Chromium running mediasoup-client (peer.mjs). */
export class BrowserPeer extends LinePeer {
  constructor({ origin, roomId, name, codec, pattern, size, simulcast, timecode, receiveOnly, window, args }) {
    const peerArgs = args ?? ['--origin', origin, '--room', roomId, '--name', name];
    if (receiveOnly) peerArgs.push('--receive-only');
    if (window !== undefined) peerArgs.push('--window', `${window.width}x${window.height}`);
    if (codec !== undefined) peerArgs.push('--codec', codec);
    if (pattern !== undefined) peerArgs.push('--pattern', String(pattern));
    if (size !== undefined) peerArgs.push('--size', `${size.width}x${size.height}`);
    if (simulcast) peerArgs.push('--simulcast');
    if (timecode) peerArgs.push('--timecode');
    super(name, process.execPath, [PEER, ...peerArgs]);
  }
}

/**
 * Our own client: `corvane-cli join` with the test camera and microphone (CORVANE_CLI
 * names it); with `timecode`, a camera that paints its capture time into each picture;
 * with `replaying`, a send-only participant replaying the test camera encoded once
 * (720p30 VP8 for a few percent of a core: the benchmarks' stand-in for a remote person);
 * `size` ({width, height}) the picture size it sends (CORVANE_VIDEO_SIZE).
 */
export class CliPeer extends LinePeer {
  constructor({ origin, roomId, name, timecode = false, replaying = false, size }) {
    const cli = process.env.CORVANE_CLI;
    if (!cli) throw new Error('CORVANE_CLI must name the corvane-cli executable.');
    const args = ['join', '--room', roomId, '--name', name];
    const env = { CORVANE_SIGNAL_ORIGIN: origin };
    if (size !== undefined) env.CORVANE_VIDEO_SIZE = `${size.width}x${size.height}`;
    if (replaying) {
      env.CORVANE_FAKE_MEDIA = 'replay';
      args.push('--send-only');
    } else if (timecode) env.CORVANE_FAKE_MEDIA = 'timecode';
    else args.push('--fake-media');
    super(name, cli, args, env);
  }
}

/** Asks `peer` for stats until `accept` returns a value (not undefined), and returns it. */
export async function statsUntil(peer, accept, { timeoutMs = 20000, intervalMs = 250, what = 'the expected stats' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last = null;
  for (;;) {
    last = await peer.ask('stats');
    const accepted = last.event === 'stats' ? accept(last) : undefined;
    if (accepted !== undefined) return accepted;
    if (Date.now() > deadline) throw new Error(`Peer ${peer.name} never showed ${what}; last stats: ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}
