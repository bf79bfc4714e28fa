#pragma once

#include "platform/webrtc/peer_connection.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace corvane::sfu {

class SendTransport;
class RecvTransport;

// What this client can encode and decode, matched against one router's capabilities.
class Device {
public:
    // `transports` configures the peer connection under each transport it creates.
    explicit Device(webrtc::PeerConnection::Configuration transports = {});
    ~Device();

    // Validates the router's RTP capabilities ("codecs", "headerExtensions", optional
    // "fecMechanisms") and keeps what both sides support, with the router's payload
    // types and extension ids. Throws DataTypeError/StateError on a malformed object
    // or when no audio nor video codec is shared. Loads once.
    void load(const QJsonObject &routerRtpCapabilities);
    bool loaded() const;
    bool canProduce(const QString &kind) const;

    // The receive capabilities sent with every "consume".
    QJsonObject rtpCapabilities() const;

    // From the "params" of a "createWebRtcTransport" answer ("id", "iceParameters",
    // "iceCandidates", "dtlsParameters", optional "sctpParameters", optional
    // "appData"). Throw on a malformed object or an unloaded device.
    std::unique_ptr<SendTransport> createSendTransport(const QJsonObject &params);
    std::unique_ptr<RecvTransport> createRecvTransport(const QJsonObject &params);

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace corvane::sfu
