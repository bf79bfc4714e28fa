#pragma once

#include "platform/sfu/local_sdp.h"
#include "platform/sfu/rtp_parameters.h"
#include "platform/webrtc/peer_connection.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

// Matching this client's media abilities with a mediasoup router's, and the RTP
// parameters both sides exchange.
namespace corvane::sfu::ortc {

struct HeaderExtensionCapability {
    QString kind;
    QString uri;
    int preferredId = 0;
    bool preferredEncrypt = false;
    QString direction = QStringLiteral("sendrecv"); // as seen by whoever states the capability
};

// mediasoup's RtpCapabilities. Codecs keep their "preferredPayloadType" in payloadType.
struct RtpCapabilities {
    QList<RtpCodec> codecs;
    QList<HeaderExtensionCapability> headerExtensions;

    QJsonObject toJson() const;
    // Reads a router's capabilities ("codecs", "headerExtensions", "fecMechanisms");
    // throws DataTypeError/RangeError naming the member at fault.
    static RtpCapabilities fromJson(const QJsonObject &json);
};

// What our GStreamer build encodes and decodes, and the header extensions we handle.
// Payload types and ids here are placeholders; the router's are used.
const RtpCapabilities &nativeCapabilities();

// A codec both sides support, under the router's payload types.
struct SharedCodec {
    RtpCodec codec; // our mime type spelling and parameters, the router's payload type
    std::optional<int> rtxPayloadType;
};

struct SharedExtension {
    QString kind;
    QString uri;
    int id = 0;
    bool encrypt = false;
    QString direction; // ours: "sendrecv", "sendonly", "recvonly", "inactive"
};

// The result of loading a device: everything later negotiations draw from.
class SharedCapabilities {
public:
    // Throws StateError when no audio nor video codec is shared.
    static SharedCapabilities match(const RtpCapabilities &native, const RtpCapabilities &router);

    const QList<SharedCodec> &codecs() const { return _codecs; }
    const QList<SharedExtension> &headerExtensions() const { return _extensions; }

    bool canProduce(const QString &kind) const;
    // Sent with every "consume": codecs with their RTX, receivable extensions.
    RtpCapabilities receiveCapabilities() const;
    // Whether a consumer's parameters use a codec we receive.
    bool canReceive(const RtpParameters &parameters) const;
    // What a new producer of `kind` sends before the offer exists: the first shared
    // codec of that kind with its RTX, and the extensions we may send. Throws
    // StateError when the kind cannot be produced.
    RtpParameters sendParameters(const QString &kind) const;

private:
    QList<SharedCodec> _codecs;
    QList<SharedExtension> _extensions;
};

// How the peer connection encodes for sendParameters() with the SSRC we chose.
webrtc::RtpSendParameters senderParameters(const RtpParameters &sendParameters, quint32 ssrc);

// The parameters "produce" announces, once the local offer shows what the peer
// connection made of the sender: its mid and cname, our SSRC with the RTX SSRC of its
// FID group, the RTX payload type it picked (it may differ from the router's), and
// only the header extensions it offered, under its ids. Throws StateError when the
// section lacks the media codec.
RtpParameters producedParameters(const RtpParameters &sendParameters, const LocalMediaSection &section,
                                 quint32 ssrc);

// The longest side a picture size read from outside may have.
constexpr int largestPictureSide = 16384;

// The picture sizes of a simulcast producer's layers, smallest first, as the server
// tells them with a consumer ("layers": [{"width", "height"}]). Empty when there are
// fewer than two or any is malformed: then there is nothing to choose from.
QList<QSize> simulcastLayers(const QJsonValue &layers);

// The layer (an index into `layers`) that serves views needing `viewSize` (see
// MediaStreamTrack::neededViewSize): the smallest that covers it on both sides,
// whichever way up, or falls short by at most an eighth; the largest when none does or
// a view wants full size. With no view at all, the smallest.
int spatialLayerFor(const QList<QSize> &layers, const std::optional<QSize> &viewSize);

} // namespace corvane::sfu::ortc
