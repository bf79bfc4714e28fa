#pragma once

#include <QString>

#include <cstdio>

namespace corvane {

// Diagnostic lines of the conference service and the meeting screen: plain lines,
// on standard output unless the program needs that stream for itself (the CLI
// speaks JSON lines there and moves them to standard error).
void consoleLine(const QString &line);
void setConsoleStream(FILE *stream);

} // namespace corvane
