// Bundles the page that runs inside Chromium (src/page.js with mediasoup-client and
// socket.io-client) into dist/page.js, which the driver serves. scripts/setup.sh runs
// this; nothing it writes is committed.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';

await build({
  entryPoints: [fileURLToPath(new URL('./src/page.js', import.meta.url))],
  outfile: fileURLToPath(new URL('./dist/page.js', import.meta.url)),
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'chrome120',
  sourcemap: 'inline',
  logLevel: 'warning',
});
