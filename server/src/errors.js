/** A start-up problem the operator can fix; main.js prints only its message. */
export class StartupError extends Error {
  constructor(message) {
    super(message);
    this.name = 'StartupError';
  }
}
