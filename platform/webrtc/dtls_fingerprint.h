#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace corvane::webrtc {

// One a=fingerprint of a session description: "sha-256 AB:CD:...".
struct Fingerprint {
    QString algorithm; // lower case, e.g. "sha-256"
    QByteArray digest; // the raw bytes

    // Empty for text that is no fingerprint of a hash we know (sha-1, sha-224,
    // sha-256, sha-384, sha-512).
    static std::optional<Fingerprint> parse(const QString &attribute);
};

// Whether the first certificate of `pem` has one of `fingerprints` (false for text
// that holds no certificate).
bool matchesAny(const QString &pem, const QList<Fingerprint> &fingerprints);

} // namespace corvane::webrtc
