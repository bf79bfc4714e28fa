// Receiving: the server's offer grows by one section per consumer; sections are never
// removed (webrtcbin 1.22 only appends). A closed consumer's section stays as it was,
// while the peer connection releases its stream and drops what still arrives for it.
#include "platform/sfu/json_fields.h"
#include "platform/sfu/transport_private.h"

#include "platform/async/errors.h"

namespace corvane::sfu {

void RecvTransport::setConsumerHook(ConsumerHook hook)
{
    d->consumerHook = std::move(hook);
}

QCoro::Task<> RecvTransport::consume(ConsumeOptions options)
{
    if (d->closed)
        throw StateError(QStringLiteral("The receive transport is closed."));
    if (options.kind != QLatin1String("audio") && options.kind != QLatin1String("video"))
        throw DataTypeError(QStringLiteral("A consumer's kind is \"%1\", expected \"audio\" or \"video\"").arg(options.kind));
    // Both go into a=msid lines.
    if (!isSdpToken(options.id))
        throw DataTypeError(QStringLiteral("The consumer id \"%1\" is empty or has spaces").arg(options.id));
    if (!options.peerId.isEmpty() && !isSdpToken(options.peerId))
        throw DataTypeError(QStringLiteral("The peer id \"%1\" has spaces").arg(options.peerId));
    RtpParameters parameters = RtpParameters::fromJson(options.rtpParameters, QStringLiteral("rtpParameters"));
    const RtpCodec *media = parameters.mediaCodec();
    if (!media || media != &parameters.codecs.first() || media->kind() != options.kind)
        throw DataTypeError(QStringLiteral("rtpParameters.codecs must begin with a %1 codec").arg(options.kind));
    if (parameters.encodings.isEmpty() || parameters.encodings.first().ssrc == 0)
        throw DataTypeError(QStringLiteral("rtpParameters.encodings[0].ssrc is missing"));
    if (!d->capabilities->canReceive(parameters))
        throw StateError(QStringLiteral("Cannot consume %1 with payload type %2.").arg(media->mimeType).arg(media->payloadType));
    Private *state = d.get();
    d->queue.push(QStringLiteral("Consuming ") + options.id,
                  [state, options, parameters] { return state->consume(options, parameters); });
    co_return;
}

QCoro::Task<> Transport::Private::consume(ConsumeOptions options, RtpParameters parameters)
{
    const QPointer<Transport> self(owner);
    const QString mid = newMid(parameters.mid);
    // The browser client's choice: the stream is named after the peer, else after the
    // sender's RTCP name.
    QString streamId = !options.peerId.isEmpty() ? options.peerId : parameters.cname;
    if (streamId.isEmpty())
        streamId = options.id;
    receiveSections.append({mid, options.kind, parameters, streamId, options.id});
    const webrtc::TrackPtr track = peerConnection->addReceiver(mid, options.kind, options.id);
    const QString offer = writeRemoteOffer(remote, receiveSections, ++remoteVersion);
    try {
        QCoro::Task<> settingRemote = peerConnection->setRemoteDescription(QStringLiteral("offer"), offer);
        co_await std::move(settingRemote);
    } catch (...) {
        // The peer connection kept its previous description: forget the section.
        if (!gone(self)) {
            receiveSections.removeLast();
            refusedMids.append(mid);
            peerConnection->stopReceiver(mid);
        }
        throw;
    }
    if (gone(self))
        co_return;

    try {
        QCoro::Task<QString> answering = peerConnection->createAnswer();
        const QString answer = co_await std::move(answering);
        if (gone(self))
            co_return;
        QCoro::Task<> connecting = connect(LocalDescription::parse(answer).fingerprint());
        co_await std::move(connecting);
        if (gone(self))
            co_return;
        QCoro::Task<> settingLocal = peerConnection->setLocalDescription(QStringLiteral("answer"), answer);
        co_await std::move(settingLocal);
    } catch (...) {
        // The section is in the negotiation now and stays; nothing is received on it.
        if (!gone(self))
            peerConnection->stopReceiver(mid);
        throw;
    }
    if (gone(self))
        co_return;
    peerConnection->endOfRemoteCandidates();

    const auto stream = std::make_shared<webrtc::MediaStream>(streamId);
    stream->addTrack(track);
    const auto consumer = std::make_shared<TransportConsumer>(TransportConsumer::Init{
        options.id, options.producerId, options.kind, options.appData, options.rtpParameters, track, stream,
        [self, mid] {
            if (!gone(self))
                self->d->peerConnection->stopReceiver(mid);
        }});
    // Closed ones go as others come: a long meeting sees many people come and go.
    consumers.removeIf([](const std::shared_ptr<TransportConsumer> &each) { return each->closed(); });
    consumers.append(consumer);
    if (consumerHook)
        consumerHook(consumer);
}

QString Transport::Private::newMid(const QString &wanted) const
{
    const auto taken = [this](const QString &mid) {
        return refusedMids.contains(mid) || std::any_of(receiveSections.cbegin(), receiveSections.cend(),
                           [&mid](const RemoteMediaSection &section) { return section.mid == mid; });
    };
    // mediasoup stamps its packets with the mid it chose: use it when there is one.
    if (!wanted.isEmpty() && !taken(wanted))
        return wanted;
    for (int number = int(receiveSections.size());; ++number) {
        const QString mid = QString::number(number);
        if (!taken(mid))
            return mid;
    }
}

} // namespace corvane::sfu
