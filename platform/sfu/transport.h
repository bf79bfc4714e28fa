#pragma once

#include "platform/webrtc/media_stream.h"

#include <QJsonObject>
#include <QObject>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::sfu {

class Producer;
class Consumer;

// One mediasoup WebRTC transport of the server, on one peer connection of ours.
// Operations run one at a time per transport, in the order asked.
class Transport : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void()>;
    using Errback = std::function<void(QString message)>;
    // Raised once, before the first media flows: tell the server our DTLS parameters
    // ({"role": "client", "fingerprints": [...]}) and call back when it answered.
    using ConnectHandler = std::function<void(QJsonObject dtlsParameters, Callback callback, Errback errback)>;

    ~Transport() override;

    QString id() const;
    QJsonObject appData() const;
    // "new", "connecting", "connected", "disconnected", "failed", "closed", as the
    // peer connection says (see webrtc::PeerConnection::connectionState): a media path
    // that breaks once connected reads "disconnected" within seconds, "connected" again
    // when it comes back, and "failed" (final) when it stays broken.
    QString connectionState() const;
    bool closed() const;

    void setConnectHandler(ConnectHandler handler);

    // Closes every producer/consumer and the peer connection; later requests fail.
    void close();

    // The peer connection's stats ("senders"/"receivers", see webrtc::PeerConnection),
    // each entry also naming its "producerId"/"consumerId" and that one's "appData";
    // receivers only for the consumers still open.
    QCoro::Task<QJsonObject> getStats();

signals:
    void connectionStateChanged(const QString &state);

protected:
    struct Private;
    explicit Transport(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

struct ProduceOptions {
    webrtc::TrackPtr track;
    webrtc::StreamPtr stream;
    QString source; // "mic", "webcam", "screen"
    QJsonObject appData;
    // Whether closing the producer stops its track.
    bool stopTracks = true;
    // Video as simulcast: one encoding per factor, the smallest picture first, e.g.
    // {2, 1}. The producer's appData then also names each layer's picture size
    // ("layers": [{"width", "height"}]) for receivers to pick from. Empty: one
    // encoding of full size.
    QList<int> scaleResolutionDownBy;
    // Video: the full encoding's picture size, whatever the track gives (see
    // webrtc::RtpSendParameters::frameSize); empty: the sender's default.
    QSize frameSize;
};

class SendTransport final : public Transport {
    Q_OBJECT

public:
    // Called for each produce request with what the server needs; the callback takes
    // the new producer's id. A request whose callback is never called yields no
    // producer.
    using ProduceHandler = std::function<void(QString kind, QJsonObject rtpParameters, QJsonObject appData,
                                              std::function<void(QString id)> callback, Errback errback)>;
    using ProducerHook = std::function<void(std::shared_ptr<Producer>)>;

    void setProduceHandler(ProduceHandler handler);
    void setProducerHook(ProducerHook hook);

    // Queues a produce request and completes once it is queued; throws when it cannot
    // be (closed transport, a kind the device cannot produce, no track). The producer
    // reaches the producer hook when the request has gone through.
    QCoro::Task<> produce(ProduceOptions options);

private:
    friend class Device;
    using Transport::Transport;
};

struct ConsumeOptions {
    QString id;
    QString producerId;
    QString kind; // "audio" or "video"
    QJsonObject rtpParameters;
    QString peerId; // names the stream the consumer's track is delivered in
    QJsonObject appData;
};

class RecvTransport final : public Transport {
    Q_OBJECT

public:
    using ConsumerHook = std::function<void(std::shared_ptr<Consumer>)>;

    void setConsumerHook(ConsumerHook hook);

    // Queues a consume request and completes once it is queued; throws on malformed
    // rtpParameters or a closed transport. The consumer reaches the consumer hook when
    // its m-section is negotiated.
    QCoro::Task<> consume(ConsumeOptions options);

private:
    friend class Device;
    using Transport::Transport;
};

} // namespace corvane::sfu
