#pragma once

#include "platform/sfu/rtp_parameters.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::sfu {

struct SdpFingerprint {
    QString algorithm; // "sha-256"
    QString value;     // "AB:CD:..."

    bool operator==(const SdpFingerprint &) const = default;
};

// One m-section of a description our peer connection made, reduced to what the
// server must be told about it.
struct LocalMediaSection {
    QString kind; // "audio", "video"
    QString mid;
    QList<int> payloadTypes; // as the m-line lists them
    QMap<int, QString> encodingNames; // a=rtpmap: payload type -> "VP8", "rtx" ...
    QMap<int, QMap<QString, QString>> formatParameters; // a=fmtp
    QList<RtpHeaderExtension> headerExtensions;         // a=extmap
    QMap<quint32, QMap<QString, QString>> ssrcAttributes; // a=ssrc:<ssrc> <name>:<value>
    QList<QList<quint32>> fidGroups;                     // a=ssrc-group:FID <media> <rtx>
    std::optional<SdpFingerprint> fingerprint;

    // The RTX SSRC paired with `ssrc` by an FID group.
    std::optional<quint32> rtxSsrcOf(quint32 ssrc) const;
    // The payload type of the RTX codec whose apt is `payloadType`.
    std::optional<int> rtxPayloadTypeOf(int payloadType) const;
    QString cnameOf(quint32 ssrc) const;
};

// Our local offer or answer, read leniently: lines it does not understand are skipped.
struct LocalDescription {
    std::optional<SdpFingerprint> sessionFingerprint;
    QList<LocalMediaSection> sections;

    static LocalDescription parse(const QString &sdp);

    QStringList mids() const;
    const LocalMediaSection *sectionWithSsrc(quint32 ssrc) const;
    const LocalMediaSection *sectionWithMid(const QString &mid) const;
    // The certificate fingerprint, wherever it was written (media level first).
    std::optional<SdpFingerprint> fingerprint() const;
};

} // namespace corvane::sfu
