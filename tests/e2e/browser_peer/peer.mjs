#!/usr/bin/env node
// The browser peer of the end-to-end tests: headless Chromium running
// mediasoup-client in a room of the signal server, driven like `corvane-cli join`.
//
//   node peer.mjs --origin URL --room ID --name NAME [--codec vp8|h264] [--pattern 1-6] [--size WxH] [--simulcast] [--timecode] [--receive-only] [--window WxH]
//
// Standard output carries one JSON object per line with an "event" key; standard
// input takes one command per line ({"cmd":"stats"|"timing"|"rejoin"|"leave"}), and
// its end leaves too. Exit code 0 after leaving, 1 when the join failed or Chromium
// died, 2 for wrong usage. With --window, Chromium runs headful (on $DISPLAY) in a
// window of that size and lays the received videos out as a grid filling it.
// Diagnostics (and the page's console) go to standard error. README.md beside this
// file lists every line.
import { existsSync, readFileSync } from 'node:fs';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { PATTERN_COLORS, patternFile } from './lib/patterns.mjs';

const BUNDLE = fileURLToPath(new URL('./dist/page.js', import.meta.url));
const PATTERN_DIR = fileURLToPath(new URL('./dist/patterns/', import.meta.url));
const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
// The page lives under the signal origin (see openPage), on a path the server never serves.
const PAGE_PATH = '/__corvane_browser_peer/';
const PAGE_HTML = '<!doctype html><meta charset="utf-8"><title>Corvane browser peer</title><link rel="icon" href="data:,"><script src="page.js"></script>';
// The page ends a join itself after 15 s; this limit only catches a page that stopped answering.
const PAGE_CALL_LIMIT_MS = 20000;
const CLOSE_LIMIT_MS = 10000;
const LAUNCH_LIMIT_MS = 20000;
const USAGE = 'usage: node peer.mjs --origin URL --room ID --name NAME [--codec vp8|h264] [--pattern 1-6] [--size WxH] [--simulcast] [--timecode] [--receive-only] [--window WxH]';

function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

function withTimeLimit(promise, ms, message) {
  let timer;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

function readOptions(args) {
  const { values } = parseArgs({
    args,
    options: {
      origin: { type: 'string' },
      room: { type: 'string' },
      name: { type: 'string' },
      codec: { type: 'string', default: 'vp8' },
      pattern: { type: 'string' },
      size: { type: 'string', default: '640x480' },
      simulcast: { type: 'boolean', default: false },
      timecode: { type: 'boolean', default: false },
      'receive-only': { type: 'boolean', default: false },
      window: { type: 'string' },
    },
  });
  if (!values.origin || !values.room || !values.name) throw new Error('--origin, --room and --name are required.');
  let origin;
  try {
    origin = new URL(values.origin);
  } catch {
    throw new Error(`--origin is not a URL: ${values.origin}`);
  }
  if (origin.protocol !== 'http:' && origin.protocol !== 'https:') throw new Error(`--origin must be http or https: ${values.origin}`);
  if (values.codec !== 'vp8' && values.codec !== 'h264') throw new Error(`--codec must be vp8 or h264, not ${values.codec}`);
  if (values.pattern !== undefined && !Object.hasOwn(PATTERN_COLORS, values.pattern)) {
    throw new Error(`--pattern must be one of ${Object.keys(PATTERN_COLORS).join(', ')}, not ${values.pattern}`);
  }
  const size = /^(\d{2,4})x(\d{2,4})$/.exec(values.size);
  if (size === null) throw new Error(`--size must be WIDTHxHEIGHT, such as 640x480, not ${values.size}`);
  const windowSize = values.window === undefined ? null : /^(\d{2,4})x(\d{2,4})$/.exec(values.window);
  if (windowSize === null && values.window !== undefined) throw new Error(`--window must be WIDTHxHEIGHT, such as 1280x820, not ${values.window}`);
  return {
    origin: origin.origin,
    roomId: values.room,
    name: values.name,
    codec: values.codec,
    pattern: values.pattern,
    size: { width: Number(size[1]), height: Number(size[2]) },
    simulcast: values.simulcast,
    timecode: values.timecode,
    receiveOnly: values['receive-only'],
    window: windowSize === null ? null : { width: Number(windowSize[1]), height: Number(windowSize[2]) },
  };
}

let options;
try {
  options = readOptions(process.argv.slice(2));
} catch (error) {
  process.stderr.write(`${errorText(error)}\n${USAGE}\n`);
  process.exit(2);
}

// Writes to a pipe are synchronous on Linux, so a line printed before exit arrives.
function print(event) {
  process.stdout.write(`${JSON.stringify(event)}\n`);
}

let browser = null;
let page = null;
let closing = false;
let launchMs = null;

async function quit(code) {
  if (closing) return;
  closing = true;
  if (browser !== null) await withTimeLimit(browser.close(), CLOSE_LIMIT_MS, 'Chromium did not close.').catch(() => {});
  process.exit(code);
}

function died(what) {
  if (closing) return;
  print({ event: 'error', cmd: null, error: what });
  quit(1);
}

function callPage(what, fn, arg) {
  return withTimeLimit(page.evaluate(fn, arg), PAGE_CALL_LIMIT_MS, `The page did not answer ${what} in time.`);
}

function chromiumArgs() {
  const args = [
    // The fake camera runs at 20 fps unless told: ours, and what the page asks for, is 30.
    '--use-fake-device-for-media-stream=fps=30',
    '--use-fake-ui-for-media-stream',
    '--disable-background-networking',
    '--autoplay-policy=no-user-gesture-required',
    // The page is answered by the driver, so Chromium cannot tell it comes from
    // loopback and would block its connections to the loopback server.
    '--disable-features=LocalNetworkAccessChecks',
  ];
  if (options.window !== null) args.push(`--window-size=${options.window.width},${options.window.height}`, '--window-position=0,0');
  if (options.pattern !== undefined) {
    args.push(`--use-file-for-fake-video-capture=${patternFile(options.pattern, PATTERN_DIR)}`);
  }
  // getUserMedia needs a secure context; plain http is one only on loopback.
  if (options.origin.startsWith('http:')) args.push(`--unsafely-treat-insecure-origin-as-secure=${options.origin}`);
  return args;
}

/**
 * Starts Chromium and loads the page. The page is served under the signal origin
 * itself (answered by the driver, never asked of the server): the signal server
 * allows no cross-origin requests, and the polling transport would need them.
 */
async function openPage() {
  if (!existsSync(BUNDLE)) throw new Error(`The page bundle ${BUNDLE} is missing; scripts/setup.sh builds it.`);
  // Loaded only now: it takes a while, and wrong usage should not wait for it.
  const { chromium } = await import('playwright-core');
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: options.window === null,
    args: chromiumArgs(),
    // A launch that hangs says so, within the caller's time for the whole join.
    timeout: LAUNCH_LIMIT_MS,
    chromiumSandbox: process.getuid() !== 0,
    // Our own handlers below close Chromium and say which exit code.
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
  });
  // Where a slow start spends its time shows in the diagnostics of a peer that failed.
  process.stderr.write(`Chromium started after ${Math.round(performance.now())} ms\n`);
  browser.on('disconnected', () => died('Chromium exited unexpectedly.'));
  // Development servers run with self-signed certificates.
  // With a window, the page fills it (no emulated viewport of its own).
  const context = await browser.newContext({ ignoreHTTPSErrors: true, ...(options.window !== null && { viewport: null }) });
  page = await context.newPage();
  page.on('console', (message) => process.stderr.write(`[page ${message.type()}] ${message.text()}\n`));
  page.on('pageerror', (error) => print({ event: 'error', cmd: null, error: `Page error: ${errorText(error)}` }));
  page.on('crash', () => died('The page crashed.'));
  await page.exposeFunction('corvaneReport', (event) => print(event));
  const isPage = (url) => url.origin === options.origin && url.pathname.startsWith(PAGE_PATH);
  await page.route(isPage, (route) => {
    const bundle = route.request().url().endsWith('/page.js');
    route.fulfill(bundle
      ? { contentType: 'text/javascript', body: readFileSync(BUNDLE) }
      : { contentType: 'text/html', body: PAGE_HTML });
  });
  await page.goto(new URL(PAGE_PATH, options.origin).href);
  await page.unrouteAll();
  launchMs = Math.round(performance.now());
  process.stderr.write(`Page loaded after ${launchMs} ms\n`);
}

async function join() {
  let result;
  try {
    const { origin, roomId, name, codec, size, simulcast, timecode, receiveOnly } = options;
    const grid = options.window !== null;
    result = await callPage('the join', (o) => window.corvanePeer.join(o), { origin, roomId, name, codec, size, simulcast, timecode, receiveOnly, grid });
  } catch (error) {
    result = { error: errorText(error) };
  }
  if (result.error !== undefined) {
    print({ event: 'joinFailed', error: result.error });
    await quit(1);
    return;
  }
  print({ event: 'joined', socketId: result.socketId });
}

async function leave() {
  await callPage('leave', () => window.corvanePeer.leave());
  print({ event: 'left' });
}

const COMMANDS = {
  async stats() {
    print({ event: 'stats', ...(await callPage('stats', () => window.corvanePeer.stats())) });
  },
  async timing() {
    print({ event: 'timing', launchMs, ...(await callPage('timing', () => window.corvanePeer.timing())) });
  },
  async rejoin() {
    await leave();
    await join();
  },
  async leave() {
    await leave();
    await quit(0);
  },
};

async function runCommand(line) {
  if (closing || line.trim() === '') return;
  let command = null;
  try {
    command = JSON.parse(line);
  } catch {
    // reported below like any other line that is not a command
  }
  const name = typeof command?.cmd === 'string' && !Array.isArray(command) ? command.cmd : null;
  if (name === null) {
    print({ event: 'error', cmd: null, error: `Expected a JSON object with a "cmd" text, got: ${line}` });
    return;
  }
  if (!Object.hasOwn(COMMANDS, name)) {
    print({ event: 'error', cmd: name, error: 'Unknown command.' });
    return;
  }
  try {
    await COMMANDS[name]();
  } catch (error) {
    print({ event: 'error', cmd: name, error: errorText(error) });
  }
}

process.on('SIGINT', () => quit(130));
process.on('SIGTERM', () => quit(143));
process.on('SIGHUP', () => quit(129));

// Commands run one at a time, in order, and only after the join.
let queue = (async () => {
  try {
    await openPage();
  } catch (error) {
    print({ event: 'joinFailed', error: `Cannot start the browser: ${errorText(error)}` });
    await quit(1);
    return;
  }
  await join();
})();

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  queue = queue.then(() => runCommand(line));
});
input.on('close', () => {
  queue = queue.then(() => runCommand('{"cmd":"leave"}'));
});
