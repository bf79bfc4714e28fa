// Publishing: one send-only section per producer, negotiated one after the other.
#include "platform/sfu/log.h"
#include "platform/sfu/transport_private.h"

#include "platform/async/errors.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QSize>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <vector>

namespace corvane::sfu {

// Must be set before produce(), which throws without a handler; raiseProduce() calls it to
// announce the producer to the server.
void SendTransport::setProduceHandler(ProduceHandler handler)
{
    d->produceHandler = std::move(handler);
}

// Optional. addProducer() calls it once for each producer that has received its id.
void SendTransport::setProducerHook(ProducerHook hook)
{
    d->producerHook = std::move(hook);
}

// Throws for what can be told at once and leaves the negotiation to the queue. Its end therefore
// only means that the work is queued: the producer arrives later through the producer hook, or not
// at all if the server refuses.
QCoro::Task<> SendTransport::produce(ProduceOptions options)
{
    if (d->closed)
        throw StateError(QStringLiteral("The send transport is closed."));
    if (!options.track)
        throw StateError(QStringLiteral("No track to produce."));
    if (options.track->isStopped())
        throw StateError(QStringLiteral("The track to produce has ended."));
    if (!d->produceHandler)
        throw StateError(QStringLiteral("The send transport has no produce handler."));
    const QString kind = options.track->kind();
    if (!d->capabilities->canProduce(kind))
        throw StateError(QStringLiteral("Cannot produce %1 with this router.").arg(kind));
    RtpParameters sendParameters = d->capabilities->sendParameters(kind);
    Private *state = d.get();
    // Private::produce() takes its arguments by value, so its coroutine frame owns copies and does
    // not depend on the captures of this lambda after its first suspension.
    d->queue.push(QStringLiteral("Producing ") + kind,
                  [state, options, sendParameters] { return state->produce(options, sendParameters); });
    co_return;
}

QCoro::Task<> Transport::Private::produce(ProduceOptions options, RtpParameters sendParameters)
{
    // The transport can go away during each co_await below, so gone(self) is asked before its
    // members are touched again. The QPointer lives in the coroutine frame and can still be asked
    // then.
    const QPointer<Transport> self(owner);
    const QList<int> scales =
        options.scaleResolutionDownBy.isEmpty() ? QList<int>{1} : options.scaleResolutionDownBy;
    // One sender per encoding, each with its own section and SSRC (ours, random and
    // fixed for the producer's life: the server routes by it, also to the one producer
    // of all of them).
    struct Encoding {
        QPointer<webrtc::RtpSender> sender;
        quint32 ssrc = 0;
        QSize frameSize;
    };
    QList<Encoding> encodings;
    QList<quint32> ssrcs;
    // Every layer's encoder starts at once, and all take the same first picture: the
    // producer does not wait for one start after another.
    std::vector<QCoro::Task<webrtc::RtpSender *>> adding;
    for (const int scale : scales) {
        // The SSRCs drawn in earlier rounds are passed along because they are not in sendSections
        // yet, where newSsrc() looks for used ones.
        ssrcs.append(newSsrc(ssrcs));
        webrtc::RtpSendParameters parameters = ortc::senderParameters(sendParameters, ssrcs.last());
        if (!options.frameSize.isEmpty())
            parameters.frameSize = options.frameSize;
        // A scale of 0 or less counts as 1, the full size.
        parameters.scaleResolutionDownBy = std::max(scale, 1);
        // Filled in before addSender() takes the parameters by move. The sender stays null until
        // its task is awaited below.
        encodings.append({nullptr, parameters.ssrc,
                          webrtc::layerFrameSize(parameters.frameSize, parameters.scaleResolutionDownBy)});
        adding.push_back(peerConnection->addSender(std::move(parameters), options.track));
    }
    // Awaited in the order they were started, so index ties each sender to its own SSRC and frame
    // size.
    for (qsizetype index = 0; index < encodings.size(); ++index) {
        webrtc::RtpSender *const sender = co_await std::move(adding[size_t(index)]);
        if (gone(self))
            co_return;
        encodings[index].sender = sender;
    }
    // Waits for the senders of earlier producers only: the new ones enter sendSections after the
    // offer, so they cannot hold up their own negotiation.
    QCoro::Task<> waiting = waitUntilSendersSent();
    co_await std::move(waiting);
    if (gone(self))
        co_return;

    QCoro::Task<QString> offering = peerConnection->createOffer();
    const QString offer = co_await std::move(offering);
    if (gone(self))
        co_return;
    QCoro::Task<> settingLocal = peerConnection->setLocalDescription(QStringLiteral("offer"), offer);
    co_await std::move(settingLocal);
    if (gone(self))
        co_return;

    const LocalDescription local = LocalDescription::parse(offer);
    RtpParameters produced;
    QJsonArray layers;
    QList<QPointer<webrtc::RtpSender>> senders;
    for (const Encoding &encoding : std::as_const(encodings)) {
        // The QPointer is null if the sender has been deleted meanwhile. Then, or when it has no
        // mid, the section is found by the SSRC we chose.
        const QString senderMid = encoding.sender ? encoding.sender->mid() : QString();
        const LocalMediaSection *section =
            senderMid.isEmpty() ? local.sectionWithSsrc(encoding.ssrc) : local.sectionWithMid(senderMid);
        if (!section)
            throw StateError(QStringLiteral("The local offer has no section for SSRC %1.").arg(encoding.ssrc));
        const RtpParameters sent = ortc::producedParameters(sendParameters, *section, encoding.ssrc);
        // Recorded before the answer is written, because answerSections() looks up each mid of the
        // offer here and throws for one it cannot find.
        sendSections.append({section->mid, section->kind, sent, {}, {}});
        // The largest picture's section names the producer; the others reach it by SSRC.
        const QList<RtpEncoding> sentEncodings = produced.encodings + sent.encodings;
        // Each round replaces the parameters but carries the collected encodings over. With the
        // scales 4, 2 and 1, produced ends with the mid and codecs of scale 1 and three encodings
        // in the order 4, 2, 1.
        produced = sent;
        produced.encodings = sentEncodings;
        layers.append(QJsonObject{{QStringLiteral("width"), encoding.frameSize.width()},
                                  {QStringLiteral("height"), encoding.frameSize.height()}});
        senders.append(encoding.sender);
    }
    // The layers stand in the same order as the encodings, so an index fits both. A single
    // encoding leaves appData as the caller gave it.
    if (encodings.size() > 1)
        options.appData.insert(QStringLiteral("layers"), layers);

    QCoro::Task<> connecting = connect(local.fingerprint());
    co_await std::move(connecting);
    if (gone(self))
        co_return;

    // The answer covers the sections of earlier producers too, since each offer lists them again.
    const QString answer = writeRemoteAnswer(remote, answerSections(local), ++remoteVersion);
    QCoro::Task<> settingRemote = peerConnection->setRemoteDescription(QStringLiteral("answer"), answer);
    co_await std::move(settingRemote);
    if (gone(self))
        co_return;
    // The answer already carried the server's whole candidate list, so none will follow.
    peerConnection->endOfRemoteCandidates();

    raiseProduce(std::move(options), produced, std::move(senders));
}

// webrtcbin draws new RTX SSRCs with every offer until a sender's first packet has
// gone out, while the server keeps the one "produce" announced. So the next offer
// waits (within a bound) until every earlier sender has sent.
QCoro::Task<> Transport::Private::waitUntilSendersSent()
{
    const QPointer<Transport> self(owner);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Returns at once when nothing has been published yet. Reaching the deadline is no error: the
    // caller goes on with its offer, so a sender that stays silent costs up to five seconds.
    while (!sendSections.isEmpty() && std::chrono::steady_clock::now() < deadline) {
        QCoro::Task<QJsonObject> getting = peerConnection->getStats();
        const QJsonObject stats = co_await std::move(getting);
        if (gone(self))
            co_return;
        QSet<QString> sent;
        for (const QJsonValue &sender : stats.value(QStringLiteral("senders")).toArray()) {
            // A missing packetsSent reads as 0 and counts as not sent.
            if (sender[QStringLiteral("packetsSent")].toDouble() > 0)
                sent.insert(sender[QStringLiteral("mid")].toString());
        }
        // Each earlier section must be in the set: with sections "0" and "1" and packets only from
        // "0", the loop pauses and asks again.
        if (std::all_of(sendSections.cbegin(), sendSections.cend(),
                        [&sent](const RemoteMediaSection &section) { return sent.contains(section.mid); }))
            co_return;
        QCoro::Task<> pausing = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await std::move(pausing);
        if (gone(self))
            co_return;
    }
}

quint32 Transport::Private::newSsrc(const QList<quint32> &pending) const
{
    for (;;) {
        // Draws again until the number is free. Zero is left out because it stands for a missing
        // SSRC in RtpEncoding.
        const quint32 ssrc = QRandomGenerator::global()->generate();
        const bool used = std::any_of(sendSections.cbegin(), sendSections.cend(), [ssrc](const RemoteMediaSection &section) {
            const QList<RtpEncoding> &encodings = section.rtpParameters.encodings;
            return std::any_of(encodings.cbegin(), encodings.cend(), [ssrc](const RtpEncoding &encoding) {
                // Checks the repair SSRC as well, since both kinds share one number space on the
                // connection. An empty rtxSsrc equals no number.
                return encoding.ssrc == ssrc || encoding.rtxSsrc == ssrc;
            });
        });
        if (ssrc != 0 && !used && !pending.contains(ssrc))
            return ssrc;
    }
}

// Goes by the offer's order and not by that of sendSections, because an SDP answer must match its
// offer section by section.
QList<RemoteMediaSection> Transport::Private::answerSections(const LocalDescription &offer) const
{
    QList<RemoteMediaSection> sections;
    for (const QString &mid : offer.mids()) {
        const auto found = std::find_if(sendSections.cbegin(), sendSections.cend(),
                                        [&mid](const RemoteMediaSection &section) { return section.mid == mid; });
        // Leaving the section out would shift the ones after it against the offer, so an unknown
        // mid ends the negotiation instead.
        if (found == sendSections.cend())
            throw StateError(QStringLiteral("The local offer has a section \"%1\" of no producer.").arg(mid));
        sections.append(*found);
    }
    return sections;
}

// The queue does not wait for the server's answer: a "produce" that is never answered
// must not hold up later requests. The producer comes into being when (and if) the
// id arrives.
void Transport::Private::raiseProduce(ProduceOptions options, const RtpParameters &produced,
                                      QList<QPointer<webrtc::RtpSender>> senders)
{
    // The answer may come long after this function has returned, so onId holds a guarded pointer
    // and not the transport itself.
    const QPointer<Transport> self(owner);
    const QString kind = options.track->kind();
    TransportProducer::Init init{QString(), kind, options.source, options.appData, produced.toJson(),
                                 options.track, std::move(senders), options.stopTracks};
    // Shared by both callbacks and their copies, so only the first answer counts: an error after
    // an id, or a second id, is ignored.
    const auto answered = std::make_shared<bool>(false);
    const auto onId = [self, init, answered](QString id) mutable {
        if (std::exchange(*answered, true) || Private::gone(self))
            return;
        // The flag is already set here, so a proper id that comes after an empty one is ignored
        // too.
        if (id.isEmpty()) {
            qCWarning(lcSfu) << "The server gave no id for the" << init.kind << "producer; it is not used.";
            return;
        }
        init.id = std::move(id);
        self->d->addProducer(std::move(init));
    };
    // Uses only its own captures, so unlike onId it needs no check that the transport still
    // exists.
    const auto onError = [kind, answered](QString message) {
        if (!std::exchange(*answered, true))
            qCWarning(lcSfu).noquote() << "The server refused the" << kind << "producer:" << message;
    };
    // Called last, when all that the callbacks use is in place, so the handler may also answer
    // before it returns.
    produceHandler(kind, produced.toJson(), options.appData, onId, onError);
}

void Transport::Private::addProducer(TransportProducer::Init init)
{
    const auto producer = std::make_shared<TransportProducer>(std::move(init));
    // Added before the hook runs, so the hook already finds the producer in the transport's list.
    producers.append(producer);
    if (producerHook)
        producerHook(producer);
}

} // namespace corvane::sfu
