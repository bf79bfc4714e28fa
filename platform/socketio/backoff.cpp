#include "platform/socketio/backoff.h"

#include <algorithm>
#include <cmath>

namespace corvane::socketio {

int reconnectionDelayMs(int attempt, int baseMs, int maxMs, double randomizationFactor, double random01)
{
    const double cap = std::max(0, maxMs);
    // Past 2^40 the cap has long won; stopping there keeps the jitter arithmetic finite
    // (an infinite delay minus an infinite deviation would be NaN).
    double ms = std::max(0, baseMs) * std::exp2(std::clamp(attempt, 0, 40));
    if (randomizationFactor > 0) {
        const double deviation = std::floor(random01 * randomizationFactor * ms);
        const bool down = (int(std::floor(random01 * 10)) & 1) == 0;
        ms = down ? ms - deviation : ms + deviation;
    }
    return int(std::clamp(ms, 0.0, cap));
}

} // namespace corvane::socketio
