/*
 * Declares the shared logging category for sources that report problems.
 */
#pragma once

#include <QLoggingCategory>

namespace corvane::sfu {

Q_DECLARE_LOGGING_CATEGORY(lcSfu)

} // namespace corvane::sfu
