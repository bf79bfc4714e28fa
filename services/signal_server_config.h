#pragma once

#include <QString>
#include <QUrl>

#include <chrono>

namespace corvane {

// How long the client waits on the signal server before it gives up. A test that
// must see a limit run out sets a short one instead of waiting it out.
struct SignalTimeLimits {
    // One attempt to open the Socket.IO link.
    std::chrono::milliseconds connect{20000};
    // From the first attempt to connect to being in the room.
    std::chrono::milliseconds join{15000};
    // The answer to a request of the meeting (the whiteboard's, say).
    std::chrono::milliseconds request{10000};
    // The answer to "consume".
    std::chrono::milliseconds consume{10000};
    // A request of the room service (create or look up a room).
    std::chrono::milliseconds roomRequest{10000};
};

// Where the signal server lives, how its TLS certificate is checked, and how long
// the client waits on it.
struct SignalServerConfig {
    // A constructor, so that callers who name the server need not spell out the limits.
    explicit SignalServerConfig(QUrl origin = {}, QString extraCaFile = {}, SignalTimeLimits limits = {})
        : origin(std::move(origin)), extraCaFile(std::move(extraCaFile)), limits(limits)
    {
    }

    QUrl origin;
    // A PEM file with extra CA certificates, for a development server with a
    // self-signed certificate; the system store is always used as well.
    QString extraCaFile;
    SignalTimeLimits limits;

    // Why this origin must not be used, or an empty text when it is fine. https is the
    // norm; plain http is accepted only on loopback, where nothing crosses a network.
    QString originProblem() const;
};

} // namespace corvane
