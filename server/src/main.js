import { ConfigError, loadConfig } from './config.js';
import { createSignalServer, StartupError } from './server.js';

const SHUTDOWN_GRACE_MS = 5000;

async function main() {
  let signalServer;
  try {
    signalServer = createSignalServer(loadConfig(process.env));
    const { url } = await signalServer.listen();
    // The run script and the client's tooling read this exact line for the port.
    console.log(`Corvane signal server listening on ${url}`);
  } catch (err) {
    if (err instanceof ConfigError || err instanceof StartupError) {
      // The operator needs the reason, not our stack.
      console.error(`Corvane signal server cannot start: ${err.message}`);
      process.exit(1);
    }
    throw err;
  }

  // Ctrl+C under `npm start` delivers SIGINT twice (from the terminal and
  // forwarded by npm), so a repeated signal is not a reason to hurry.
  let stopping = false;
  const stop = (signal) => {
    if (stopping) return;
    stopping = true;
    console.log(`Corvane signal server stopping (${signal}).`);
    setTimeout(() => {
      console.error('Corvane signal server: shutdown took too long; exiting anyway.');
      process.exit(1);
    }, SHUTDOWN_GRACE_MS).unref();
    // Exit explicitly: handles opened by later layers must not keep a stopped server alive.
    signalServer.close().then(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

await main();
