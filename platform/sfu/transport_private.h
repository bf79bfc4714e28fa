#pragma once

#include "platform/async/once_result.h"
#include "platform/sfu/consumer_impl.h"
#include "platform/sfu/operation_queue.h"
#include "platform/sfu/ortc.h"
#include "platform/sfu/producer_impl.h"
#include "platform/sfu/remote_sdp.h"
#include "platform/sfu/transport.h"
#include "platform/webrtc/peer_connection.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace corvane::sfu {

// The state of one transport. Operations run through `queue`; each of them holds a
// QPointer to the owner and stops when it is gone or closed after a wait, since the
// owner (and this with it) may be destroyed while the peer connection works.
struct Transport::Private {
    Private(RemoteTransport remote, std::shared_ptr<const ortc::SharedCapabilities> capabilities,
            std::unique_ptr<webrtc::PeerConnection> peerConnection);

    // Whether an operation that waited must stop.
    static bool gone(const QPointer<Transport> &owner) { return !owner || owner->closed(); }

    void setState(const QString &state);
    // Raises the connect handler unless it already succeeded, and waits for it.
    QCoro::Task<> connect(std::optional<SdpFingerprint> localFingerprint);
    void close();

    Transport *owner = nullptr;
    const RemoteTransport remote;
    const std::shared_ptr<const ortc::SharedCapabilities> capabilities;
    const std::unique_ptr<webrtc::PeerConnection> peerConnection;
    OperationQueue queue;
    ConnectHandler connectHandler;
    bool connected = false;
    std::optional<OnceResult<bool>> pendingConnect;
    int remoteVersion = 0;
    QString state = QStringLiteral("new");
    bool closed = false;

    // Send side: what the answer says of each sender, in the order the peer
    // connection added them.
    QList<RemoteMediaSection> sendSections;
    SendTransport::ProduceHandler produceHandler;
    SendTransport::ProducerHook producerHook;
    QList<std::shared_ptr<TransportProducer>> producers;

    QCoro::Task<> produce(ProduceOptions options, RtpParameters sendParameters);
    QCoro::Task<> waitUntilSendersSent();
    // Not used by any sender of the transport, nor in `pending`.
    quint32 newSsrc(const QList<quint32> &pending) const;
    QList<RemoteMediaSection> answerSections(const LocalDescription &offer) const;
    void raiseProduce(ProduceOptions options, const RtpParameters &produced,
                      QList<QPointer<webrtc::RtpSender>> senders);
    void addProducer(TransportProducer::Init init);

    // Receive side: one section per consumer, in the order they were asked for.
    QList<RemoteMediaSection> receiveSections;
    // Mids of sections the peer connection refused: their receivers stay registered.
    QStringList refusedMids;
    RecvTransport::ConsumerHook consumerHook;
    QList<std::shared_ptr<TransportConsumer>> consumers;

    QCoro::Task<> consume(ConsumeOptions options, RtpParameters parameters);
    QString newMid(const QString &wanted) const;
};

} // namespace corvane::sfu
