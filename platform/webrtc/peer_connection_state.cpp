#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/peer_connection_private.h"
#include "platform/webrtc/received_track.h"
#include "platform/webrtc/rtp_sender_chain.h"

namespace corvane::webrtc {

namespace {

// How long the remote side may stay silent on a connection that carries media before
// it reads "disconnected" (before it is given up: Configuration::consentLimit). A
// mediasoup transport sends RTCP at least every 1-2.5 s when video flows either way,
// but only every 4.4-5.8 s for sound alone (measured: up to 5 s without a packet);
// media we receive comes all along. libnice by itself notices a dead path only when a
// keepalive, sent every 25 s, goes unanswered for 25 s more.
constexpr std::chrono::seconds silenceLimitWithVideo{4};
constexpr std::chrono::seconds silenceLimitForSound{8};
constexpr std::chrono::seconds livenessLook{1};

// The peer connection states the app knows.
QString stateName(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return QStringLiteral("connecting");
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    return QStringLiteral("new");
}

} // namespace

void PeerConnection::Private::watchLiveness()
{
    liveness.setInterval(livenessLook);
    QObject::connect(&liveness, &QTimer::timeout, q, [this] { checkLiveness(); });
    liveness.start();
    sinceReceived.start();
}

void PeerConnection::Private::onConnectionState(GObject *webrtc, GParamSpec *, gpointer holder)
{
    GstWebRTCPeerConnectionState value = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &value, nullptr);
    Core &core = fromHolder<Core>(holder);
    core.channel.post([owner = core.owner, name = stateName(value)] { owner->d->onWebrtcState(name); });
}

void PeerConnection::Private::onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer holder)
{
    if (!madeBy(element, "nicesrc"))
        return;
    const PadPtr source(gst_element_get_static_pad(element, "src"));
    if (!source)
        return;
    gst_pad_add_probe(
        source.get(), dataProbe,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            ++fromHolder<Core>(data).received;
            return GST_PAD_PROBE_OK;
        },
        copySharedHolder<Core>(holder), deleteSharedHolder<Core>);
}

void PeerConnection::Private::onWebrtcState(const QString &next)
{
    if (closed)
        return;
    if (next == QLatin1String("connected") && !certificateChecked) {
        certificateChecked = true;
        const QString problem = remoteCertificateProblem();
        if (!problem.isEmpty()) {
            fail(problem);
            return;
        }
    }
    if (next == QLatin1String("failed")) {
        fail(QStringLiteral("ICE or DTLS failed"));
        return;
    }
    webrtcState = next;
    sinceReceived.restart();
    setState(next);
}

// webrtcbin 1.22 keeps saying "connected" while nothing gets through any more; the
// remote side's silence tells, on a connection that should hear from it.
void PeerConnection::Private::checkLiveness()
{
    if (closed)
        return;
    const quint64 received = core->received;
    const std::optional<std::chrono::milliseconds> limit = silenceLimit();
    if (received != receivedAtLastLook || webrtcState != QLatin1String("connected") || !limit) {
        receivedAtLastLook = received;
        sinceReceived.restart();
    }
    if (webrtcState != QLatin1String("connected"))
        return;
    const std::chrono::milliseconds silent{sinceReceived.elapsed()};
    if (silent >= configuration.consentLimit) {
        fail(QStringLiteral("Nothing came from the remote side for %1 s")
                 .arg(std::chrono::duration<double>(configuration.consentLimit).count()));
        return;
    }
    setState(limit && silent >= *limit ? QStringLiteral("disconnected") : QStringLiteral("connected"));
}

std::optional<std::chrono::milliseconds> PeerConnection::Private::silenceLimit() const
{
    // A stream we decode: its packets. One we send: the receiver reports on it.
    bool video = false;
    bool sound = false;
    for (const auto &[mid, receiver] : receivers) {
        if (receiver.track->isDecoding())
            (receiver.track->kind() == QLatin1String("video") ? video : sound) = true;
    }
    for (const RtpSenderChain *sender : senders) {
        if (sender->hasMediaArrived())
            (sender->kind() == QLatin1String("video") ? video : sound) = true;
    }
    if (video)
        return silenceLimitWithVideo;
    if (sound)
        return silenceLimitForSound;
    return std::nullopt;
}

void PeerConnection::Private::setState(const QString &next)
{
    if (state == next)
        return;
    state = next;
    emit q->connectionStateChanged(state);
}

void PeerConnection::Private::fail(const QString &reason)
{
    if (closed)
        return;
    qCWarning(lcMedia).noquote() << "peer connection failed:" << reason;
    failure = reason;
    shutdown(PlatformError(QStringLiteral("OperationError: ") + reason));
    setState(QStringLiteral("failed"));
}

QString PeerConnection::connectionState() const
{
    return d->state;
}

QString PeerConnection::failureReason() const
{
    return d->failure;
}

} // namespace corvane::webrtc
