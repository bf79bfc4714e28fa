#pragma once

#include "platform/sfu/local_sdp.h"
#include "platform/sfu/rtp_parameters.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace corvane::sfu {

struct IceCandidate {
    QString foundation;
    quint32 priority = 0;
    QString address;
    QString protocol; // "udp" or "tcp"
    int port = 0;
    QString type;    // "host"
    QString tcpType; // "passive" for TCP candidates, empty otherwise
};

// The server's side of one WebRtcTransport, from the "params" of a
// "createWebRtcTransport" answer.
struct RemoteTransport {
    QString id;
    QString iceUsernameFragment;
    QString icePassword;
    bool iceLite = true; // mediasoup always is
    QList<IceCandidate> candidates;
    QList<SdpFingerprint> fingerprints;
    QJsonObject appData;

    // Throws DataTypeError/RangeError naming the member at fault, e.g. a candidate
    // without a port, or no fingerprint at all.
    static RemoteTransport fromJson(const QJsonObject &params);
    // The one fingerprint written into SDP: sha-256 when the server gave it, since
    // that is what the DTLS stack checks best; otherwise the first.
    SdpFingerprint preferredFingerprint() const;
};

// One m-section of the server's side as we describe it to our peer connection.
struct RemoteMediaSection {
    QString mid;
    QString kind;
    RtpParameters rtpParameters;
    // Receiving sections only: what a=msid names.
    QString streamId;
    QString trackId;
};

// The answer to our send transport's offer: one recvonly section per offered
// m-section, in the offer's order, the server being the passive DTLS side.
QString writeRemoteAnswer(const RemoteTransport &transport, const QList<RemoteMediaSection> &sections, int version);

// The offer of our receive transport: one sendonly section per consumer in the order
// they were added, closed ones included, declaring the SSRCs the server sends so the
// peer connection can route them; the server is the actpass side. (A closed consumer's
// section stays as it was. Turning it inactive, as browsers do, releases nothing in
// webrtcbin 1.22 (measured: the jitter buffer, payload demuxer and FEC decoder of its
// stream all stay) and costs a negotiation; the peer connection lets go of the stream
// itself, see PeerConnection::stopReceiver.)
QString writeRemoteOffer(const RemoteTransport &transport, const QList<RemoteMediaSection> &sections, int version);

} // namespace corvane::sfu
