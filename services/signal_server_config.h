#pragma once

#include <QString>
#include <QUrl>

namespace corvane {

// Where the signal server lives and how its TLS certificate is checked.
struct SignalServerConfig {
    QUrl origin;
    // A PEM file with extra CA certificates, for a development server with a
    // self-signed certificate; the system store is always used as well.
    QString extraCaFile;

    // Why this origin must not be used, or an empty text when it is fine. https is the
    // norm; plain http is accepted only on loopback, where nothing crosses a network.
    QString originProblem() const;
};

} // namespace corvane
