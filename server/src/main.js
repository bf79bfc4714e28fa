import { ConfigError, loadConfig } from './config.js';
import { createSignalServer, StartupError } from './server.js';

const SHUTDOWN_GRACE_MS = 5000;

async function main() {
  let signalServer;
  let stopping = false;
  // A dead worker is replaced; only one that cannot be replaced gets here.
  const onFatal = (err) => {
    if (stopping) return;
    // Non-zero, so that a supervisor restarts a server that cannot carry media any more.
    console.error(`Corvane signal server: ${err.message}; exiting.`);
    process.exit(1);
  };
  try {
    signalServer = createSignalServer(loadConfig(process.env), { onFatal });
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
  const stop = (signal) => {
    if (stopping) return;
    stopping = true;
    console.log(`Corvane signal server stopping (${signal}).`);
    setTimeout(() => {
      console.error('Corvane signal server: shutdown took too long; exiting anyway.');
      process.exit(1);
    }, SHUTDOWN_GRACE_MS).unref();
    // Exit explicitly: handles opened by later layers must not keep a stopped server alive.
    signalServer.close().then(
      () => process.exit(0),
      (err) => {
        console.error(`Corvane signal server: stopping failed: ${err?.stack ?? err}`);
        process.exit(1);
      },
    );
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

await main();
