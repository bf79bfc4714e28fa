/*
 * Defines the logging category under which this namespace's code reports problems.
 */
#include "platform/sfu/log.h"

namespace corvane::sfu {

Q_LOGGING_CATEGORY(lcSfu, "corvane.sfu")

} // namespace corvane::sfu
