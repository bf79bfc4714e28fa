#pragma once

#include "platform/webrtc/media_stream.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace corvane::webrtc {

// How one sender encodes and stamps its RTP. The caller (the SFU client) takes payload
// types and SSRCs from what was negotiated with the server; nothing is invented here.
struct RtpSendParameters {
    QString kind;         // "audio" or "video"
    QString encodingName; // "OPUS", "VP8" or "H264"
    int payloadType = 0;
    int clockRate = 0;
    int channels = 0; // audio only
    quint32 ssrc = 0;
    QMap<QString, QString> formatParameters; // the codec's fmtp, e.g. packetization-mode
    QStringList rtcpFeedback;                // "nack", "nack pli", "ccm fir" ...
    // Video: what every source is scaled into, borders kept; a simulcast layer's
    // encoder receives that picture made scaleResolutionDownBy times smaller
    // (layerFrameSize).
    QSize frameSize = defaultVideoSize;
    int scaleResolutionDownBy = 1;
    int frameRate = 30;
    int maxBitrateKbps = 0; // 0: the encoder's default for the size
};

// The pictures of the simulcast layer `scaleDownBy` times smaller than `full`: whole,
// even sides (what encoders and their receivers take best).
QSize layerFrameSize(QSize full, int scaleDownBy);

// The layer a grid's tile needs: a third of a 720p camera is a tile of a 3 by 3 grid
// in a 1280 pixel wide window, pixel for pixel.
constexpr int smallLayerScale = 3;

// One send-only m-section of a PeerConnection, fed by whichever track is set.
class RtpSender : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString kind() const = 0;
    // The m-section's mid once a local description names it, empty before.
    virtual QString mid() const = 0;
    virtual TrackPtr track() const = 0;
    // Switches what feeds the encoder without any renegotiation; a null track keeps
    // the sender running on black pictures (video) or silence (audio). Asks the
    // encoder for a key frame so receivers see the new picture at once. Throws
    // PlatformError for a track it cannot send (see RtpSenderChain), keeping the old.
    virtual void replaceTrack(TrackPtr track) = 0;
};

// A browser-like peer connection on one webrtcbin in a pipeline of its own: BUNDLE,
// rtcp-mux, full ICE as the controlling side, DTLS-SRTP. Lives on the main thread;
// every task resumes there.
class PeerConnection : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        // Host addresses ICE offers besides what it gathers itself; libnice skips
        // loopback otherwise, and servers on one machine are reached over it.
        QStringList extraLocalAddresses{QStringLiteral("127.0.0.1")};
        int jitterBufferLatencyMs = 100;
        // How long a connection that carries media may hear nothing from the remote
        // side before it is given up ("failed"), as consent to send runs out in browsers.
        std::chrono::milliseconds consentLimit{30000};
    };

    // Throws PlatformError when webrtcbin or a codec element is missing.
    explicit PeerConnection(Configuration configuration, QObject *parent = nullptr);
    ~PeerConnection() override; // closes

    // Makes the process's DTLS certificate now, in the background (an RSA key: 50 to
    // 400 ms here, once), so the first connection of a meeting does not wait for it.
    // Safe to call more than once.
    static void prepareCertificate();
    // Returns once a preparation under way has finished. A description made or applied
    // before would have webrtcbin wait for the certificate on the main thread, so
    // descriptions wait for it as coroutines instead (the connection itself is built at
    // once, and signalling goes on meanwhile); a process waits before it exits too,
    // since that code must not run during teardown.
    static void waitForCertificate();

    // Adds a send-only m-section fed by `track` (may be null). Completes once the new
    // section can be offered (webrtcbin asked for negotiation); the caller then runs
    // createOffer / setLocalDescription / setRemoteDescription. Owned by this object.
    QCoro::Task<RtpSender *> addSender(RtpSendParameters parameters, TrackPtr track);

    // The track of the receive m-section `mid` of a later remote offer. It exists at
    // once and starts delivering (video: decoded pictures on previewSamples(); audio:
    // played through the process's audio output) when the first packets arrive.
    TrackPtr addReceiver(QString mid, QString kind, QString trackId);
    // Stops decoding `mid`: its track lets go of its decoder and audio output input
    // and ends, and the RTP session frees its stream. The section itself stays in the
    // negotiation.
    void stopReceiver(const QString &mid);

    QCoro::Task<QString> createOffer();
    QCoro::Task<QString> createAnswer();
    // type: "offer" or "answer". Fails with PlatformError when webrtcbin refuses.
    QCoro::Task<> setLocalDescription(QString type, QString sdp);
    QCoro::Task<> setRemoteDescription(QString type, QString sdp);
    // The remote side gave all its candidates with its description: ICE may fail
    // instead of waiting for more.
    void endOfRemoteCandidates();
    QString localDescription() const;

    // "new", "connecting", "connected", "disconnected", "failed" or "closed".
    // "disconnected": a connection that carries media heard nothing from the remote
    // side for several seconds (the path broke, or the server went away); it reads
    // "connected" again as soon as packets come back, and "failed" after the
    // configuration's consentLimit of silence. "failed" is final: ICE or DTLS failed,
    // or a remote DTLS certificate matches none of the remote description's
    // fingerprints.
    QString connectionState() const;
    QString failureReason() const;

    // {"senders": [{"mid", "kind", "ssrc", "packetsSent", "bytesSent", video: "framesSent"}],
    //  "receivers": [{"mid", "kind", "ssrc", "packetsReceived", "bytesReceived",
    //                 "framesDecoded", "width", "height"}]}
    QCoro::Task<QJsonObject> getStats();

    // Sets the pipeline to NULL; senders stop taking samples; receiver tracks end.
    void close();

signals:
    void connectionStateChanged(const QString &state);

private:
    // waitForCertificate for a coroutine: the main thread goes on meanwhile. Fails
    // when this connection is destroyed while it waits.
    QCoro::Task<> untilCertificateMade();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace corvane::webrtc
