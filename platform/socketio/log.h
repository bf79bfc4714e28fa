/*
 * Declares the logging category shared by the Socket.IO client's sources.
 */
#pragma once

#include <QLoggingCategory>

namespace corvane::socketio {

Q_DECLARE_LOGGING_CATEGORY(lcSocketIo)

} // namespace corvane::socketio
