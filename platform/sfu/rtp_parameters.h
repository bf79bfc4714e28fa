#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace corvane::sfu {

class JsonFields;

struct RtcpFeedback {
    QString type;      // "nack", "ccm", "transport-cc" ...
    QString parameter; // "pli", "fir" or empty

    bool operator==(const RtcpFeedback &) const = default;
    // As an a=rtcp-fb line carries it: "nack pli".
    QString sdpText() const;
    QJsonObject toJson() const;
    static RtcpFeedback fromJson(const JsonFields &fields);
};

// One codec of mediasoup's RTP parameters.
struct RtpCodec {
    QString mimeType; // "audio/opus", "video/VP8", "video/rtx" ...
    int payloadType = 0;
    int clockRate = 0;
    int channels = 0;       // audio only, 0 when not given
    QJsonObject parameters; // string or number values, as fmtp carries them
    QList<RtcpFeedback> rtcpFeedback;

    QString kind() const; // the mime type's first part
    QString name() const; // its second part, "opus", "VP8", "rtx"
    bool isRtx() const;
    // The payload type an RTX codec repairs.
    std::optional<int> apt() const;

    // Parameters carry the payload type as "payloadType", capabilities as
    // "preferredPayloadType". Audio codecs without "channels" read as mono.
    QJsonObject toJson(const QString &payloadTypeKey) const;
    static RtpCodec fromJson(const JsonFields &fields, const QString &payloadTypeKey);
};

struct RtpHeaderExtension {
    QString uri;
    int id = 0;

    bool operator==(const RtpHeaderExtension &) const = default;
};

struct RtpEncoding {
    quint32 ssrc = 0;
    std::optional<quint32> rtxSsrc;
};

// mediasoup's RtpParameters: what a producer sends or a consumer receives.
struct RtpParameters {
    QString mid;
    QList<RtpCodec> codecs;
    QList<RtpHeaderExtension> headerExtensions;
    QList<RtpEncoding> encodings;
    QString cname;

    // The media codec (the first one that is not RTX) and the RTX codec repairing it.
    const RtpCodec *mediaCodec() const;
    const RtpCodec *rtxCodec() const;

    // As "produce" sends it: {mid, codecs, headerExtensions, encodings, rtcp}.
    QJsonObject toJson() const;
    // Reads parameters the server sent; every text that ends up in SDP must be a plain
    // token. Throws DataTypeError/RangeError naming the member at fault.
    static RtpParameters fromJson(const QJsonObject &json, const QString &path);
};

} // namespace corvane::sfu
