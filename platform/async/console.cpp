/*
 * Writes diagnostic lines as UTF-8 to one replaceable, process-wide stream.
 */
#include "platform/async/console.h"

namespace corvane {
namespace {
FILE *consoleStream = stdout;
}

void consoleLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), consoleStream);
    std::fputc('\n', consoleStream);
    // Flushed per line so that piped output appears promptly.
    std::fflush(consoleStream);
}

void setConsoleStream(FILE *stream)
{
    consoleStream = stream;
}

} // namespace corvane
