#pragma once

#include <QString>
#include <QUrl>

namespace corvane::test {

// The signal server the test command names in CORVANE_SIGNAL_ORIGIN: the bundled
// server of the signal_server fixture (signal_server.sh).
QUrl signalOrigin();

// A new room on the signal server at `origin`, asked for over its HTTP API (not
// through the client under test); empty when the server made none within 30 s.
QString createRoom(const QUrl &origin = signalOrigin());

} // namespace corvane::test
