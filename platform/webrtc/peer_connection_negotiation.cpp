/*
 * Turns webrtcbin's promise-based negotiation into coroutines that resume on the main thread. Each
 * action is emitted with a promise whose id keys an entry in `promises`; the reply is copied where
 * it arrives, posted through the Core's channel, and settled there under that id, which wakes the
 * coroutine awaiting it. New senders wait in a list of their own until webrtcbin has asked for
 * negotiation and their media has arrived. Because a coroutine can outlast the connection, those
 * that still need it afterwards check a QPointer first.
 */
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/peer_connection_private.h"
#include "platform/webrtc/rtp_sender_chain.h"

#include <QPointer>

namespace corvane::webrtc {

namespace {

// How long a new sender may take to get its first encoded buffer to webrtcbin.
constexpr std::chrono::seconds senderStartLimit{10};

} // namespace

void PeerConnection::Private::onNegotiationNeeded(GstElement *, gpointer holder)
{
    // The flag and the waiting list have no lock, so this handler only posts and leaves both to
    // the main thread.
    Core &core = fromHolder<Core>(holder);
    core.channel.post([owner = core.owner] {
        owner->d->negotiationNeeded = true;
        owner->d->releaseWaitingSenders();
    });
}

// Two references leave here: the caller's, to be dropped after emitting the action, and the one in
// `promises`, dropped by settlePromise. The entry exists before the action is emitted, so even an
// immediate reply finds it.
OnceResult<StructurePtr> PeerConnection::Private::newPromise(GstPromise **promise)
{
    const quint64 id = nextPromiseId++;
    OnceResult<StructurePtr> result;
    *promise = gst_promise_new_with_change_func(onPromiseChanged, new PromiseTicket{core, id},
                                                [](gpointer ticket) { delete static_cast<PromiseTicket *>(ticket); });
    promises.emplace(id, PendingPromise{result, gst_promise_ref(*promise)});
    return result;
}

void PeerConnection::Private::onPromiseChanged(GstPromise *promise, gpointer data)
{
    // webrtcbin only ever replies; only closing interrupts (and then the answer is
    // not wanted). So a reply is there to take without waiting.
    const auto *ticket = static_cast<const PromiseTicket *>(data);
    if (ticket->core->closing)
        return;
    // The reply belongs to the promise, so the main thread gets a copy. The deleter checks for
    // null because a shared_ptr built with one calls it even for a null pointer.
    const GstStructure *reply = gst_promise_get_reply(promise);
    const StructurePtr copy(reply ? gst_structure_copy(reply) : nullptr, [](GstStructure *s) {
        if (s)
            gst_structure_free(s);
    });
    ticket->core->channel.post(
        [owner = ticket->core->owner, id = ticket->id, copy] { owner->d->settlePromise(id, copy); });
}

void PeerConnection::Private::settlePromise(quint64 id, const StructurePtr &reply)
{
    const auto found = promises.find(id);
    if (found == promises.end())
        return;
    // The entry leaves the map before the result settles, so whatever that sets off no longer
    // finds this id.
    OnceResult<StructurePtr> result = found->second.result;
    gst_promise_unref(found->second.promise);
    promises.erase(found);
    GError *error = nullptr;
    if (reply && gst_structure_has_field_typed(reply.get(), "error", G_TYPE_ERROR)
        && gst_structure_get(reply.get(), "error", G_TYPE_ERROR, &error, nullptr) && error) {
        const ErrorPtr owned(error);
        result.fail(PlatformError(QStringLiteral("OperationError: %1").arg(fromUtf8(owned->message))));
        return;
    }
    // A missing reply completes too: createDescription then throws, while setDescription takes it
    // as success.
    result.complete(reply);
}

void PeerConnection::Private::releaseWaitingSenders()
{
    // The index moves only past senders that keep waiting. If the second of three is ready, it is
    // removed at index 1 and the third, now at index 1, is looked at next.
    for (qsizetype index = 0; index < waitingSenders.size();) {
        WaitingSender &waiting = waitingSenders[index];
        if (!waiting.ready.isCompleted() && !(negotiationNeeded && waiting.sender->hasMediaArrived())) {
            ++index;
            continue;
        }
        waiting.ready.complete(true);
        waitingSenders.removeAt(index);
    }
}

QCoro::Task<QString> PeerConnection::Private::createDescription(const char *action, const char *type)
{
    ensureOpen();
    GstPromise *promise = nullptr;
    OnceResult<StructurePtr> reply = newPromise(&promise);
    g_signal_emit_by_name(webrtc, action, nullptr, promise);
    gst_promise_unref(promise);
    const StructurePtr structure = co_await reply;
    GstWebRTCSessionDescription *description = nullptr;
    // `type` is also the reply's field name. gst_structure_get hands out a copy of the
    // description, which is freed below.
    if (!structure
        || !gst_structure_get(structure.get(), type, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr))
        throw PlatformError(QStringLiteral("OperationError: webrtcbin made no %1").arg(QLatin1String(type)));
    const QString text = descriptionText(description);
    gst_webrtc_session_description_free(description);
    co_return text;
}

QCoro::Task<> PeerConnection::Private::setDescription(bool local, QString type, QString sdp)
{
    ensureOpen();
    GstWebRTCSDPType sdpType = GST_WEBRTC_SDP_TYPE_OFFER;
    // Any other type, "rollback" for instance, throws before fingerprints, SSRCs or webrtcbin are
    // touched.
    if (type == QLatin1String("answer"))
        sdpType = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (type != QLatin1String("offer"))
        throw PlatformError(QStringLiteral("TypeError: \"%1\" is not a description type taken here").arg(type));
    SdpPtr message = parseSdp(sdp);
    if (!local) {
        // Taken before webrtcbin applies it: packets and the DTLS handshake may come
        // right after.
        remoteFingerprints = fingerprintsOf(message.get());
        takeAnnouncedSsrcs(announcedSsrcsOf(message.get()));
    }
    // The description takes over the parsed message, so freeing it below frees both.
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(sdpType, message.release());
    GstPromise *promise = nullptr;
    OnceResult<StructurePtr> reply = newPromise(&promise);
    // Cleared before the emit, so that a request for negotiation this description causes is not
    // wiped out.
    negotiationNeeded = false;
    g_signal_emit_by_name(webrtc, local ? "set-local-description" : "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);

    const QPointer<PeerConnection> self(q);
    co_await reply;
    if (!self)
        throw closedError();
}

QCoro::Task<RtpSender *> PeerConnection::addSender(RtpSendParameters parameters, TrackPtr track)
{
    d->ensureOpen();
    auto *sender = new RtpSenderChain(d->pipeline, d->webrtc, std::move(parameters), std::move(track), this);
    d->senders << sender;
    OnceResult<bool> ready;
    d->waitingSenders << Private::WaitingSender{sender, ready};
    // Media and the request for negotiation can come in either order, so each of them triggers the
    // release.
    connect(sender, &RtpSenderChain::mediaArrived, this, [this] { d->releaseWaitingSenders(); });
    // With the sender as its context, the timer dies with it.
    QTimer::singleShot(senderStartLimit, sender, [ready, kind = sender->kind()]() mutable {
        ready.fail(PlatformError(QStringLiteral("OperationError: The %1 sender produced no media").arg(kind)));
    });

    const QPointer<PeerConnection> self(this);
    co_await ready;
    // The sender is a child of this connection, so its pointer is good only while the connection
    // lives.
    if (!self)
        throw closedError();
    RtpSender *added = sender;
    co_return added;
}

// Descriptions are where webrtcbin makes its DTLS transports, so each waits for the
// process's certificate first (see waitForCertificate).
QCoro::Task<QString> PeerConnection::createOffer()
{
    // A connection closed during this wait is caught by ensureOpen in createDescription; one
    // destroyed makes the wait itself throw.
    co_await untilCertificateMade();
    co_return co_await d->createDescription("create-offer", "offer");
}

QCoro::Task<QString> PeerConnection::createAnswer()
{
    co_await untilCertificateMade();
    co_return co_await d->createDescription("create-answer", "answer");
}

QCoro::Task<> PeerConnection::setLocalDescription(QString type, QString sdp)
{
    // The strings are taken by value, so they stay in the coroutine's frame during the wait.
    co_await untilCertificateMade();
    co_await d->setDescription(true, std::move(type), std::move(sdp));
}

QCoro::Task<> PeerConnection::setRemoteDescription(QString type, QString sdp)
{
    co_await untilCertificateMade();
    co_await d->setDescription(false, std::move(type), std::move(sdp));
}

void PeerConnection::endOfRemoteCandidates()
{
    if (d->closed)
        return;
    // With max-bundle every section shares the first one's transport.
    g_signal_emit_by_name(d->webrtc, "add-ice-candidate", 0u, "");
}

QString PeerConnection::localDescription() const
{
    if (!d->webrtc)
        return {};
    GstWebRTCSessionDescription *description = nullptr;
    g_object_get(d->webrtc, "local-description", &description, nullptr);
    const QString text = descriptionText(description);
    if (description)
        gst_webrtc_session_description_free(description);
    return text;
}

} // namespace corvane::webrtc
