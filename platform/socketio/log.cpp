/*
 * Defines the logging category that the Socket.IO client writes to.
 */
#include "platform/socketio/log.h"

namespace corvane::socketio {

Q_LOGGING_CATEGORY(lcSocketIo, "corvane.socketio")

} // namespace corvane::socketio
