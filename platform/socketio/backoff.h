#pragma once

namespace corvane::socketio {

// The wait before reconnection attempt number `attempt` (0 for the first after a loss):
// the base delay doubled per attempt, moved up or down by up to `randomizationFactor`
// of itself, then capped, as the Socket.IO JavaScript client does. `random01` is a
// uniform draw from [0, 1); the caller supplies it so the curve can be checked.
int reconnectionDelayMs(int attempt, int baseMs, int maxMs, double randomizationFactor, double random01);

} // namespace corvane::socketio
