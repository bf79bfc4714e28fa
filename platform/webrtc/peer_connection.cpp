#include "platform/webrtc/peer_connection.h"

#include "platform/async/errors.h"
#include "platform/async/once_result.h"
#include "platform/webrtc/dtls_fingerprint.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/main_thread_channel.h"
#include "platform/webrtc/received_track.h"
#include "platform/webrtc/rtp_sender_chain.h"

#define GST_USE_UNSTABLE_API // webrtcbin's library has no stable API in 1.22
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gst/video/video-event.h>

#include <QElapsedTimer>
#include <QFuture>
#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QTimer>
#include <qcoro/qcorofuture.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::webrtc {

QSize layerFrameSize(QSize full, int scaleDownBy)
{
    const int scale = std::max(scaleDownBy, 1);
    return scale == 1 ? full : QSize(full.width() / scale & ~1, full.height() / scale & ~1);
}

namespace {

using StructurePtr = std::shared_ptr<GstStructure>;

// How long a new sender may take to get its first encoded buffer to webrtcbin.
constexpr std::chrono::seconds senderStartLimit{10};

// A picture's packets come in a burst. Once this many follow each other, a new video
// stream's jitter buffer lets them through instead of first waiting out its whole
// latency, so the first picture shows as soon as it is complete.
constexpr guint faststartPackets = 3;

constexpr std::initializer_list<NeededElement> neededElements = {
    {"webrtcbin", "gstreamer1.0-plugins-bad"},     {"nicesrc", "gstreamer1.0-nice"},
    {"dtlssrtpenc", "gstreamer1.0-plugins-bad"},   {"srtpenc", "gstreamer1.0-plugins-bad"},
    {"rtpbin", "gstreamer1.0-plugins-good"},       {"appsrc", "gstreamer1.0-plugins-base"},
    {"appsink", "gstreamer1.0-plugins-base"},      {"videoconvert", "gstreamer1.0-plugins-base"},
    {"videoscale", "gstreamer1.0-plugins-base"},   {"capssetter", "gstreamer1.0-plugins-good"},
    {"vp8enc", "gstreamer1.0-plugins-good"},       {"vp8dec", "gstreamer1.0-plugins-good"},
    {"rtpvp8pay", "gstreamer1.0-plugins-good"},    {"rtpvp8depay", "gstreamer1.0-plugins-good"},
    {"x264enc", "gstreamer1.0-plugins-ugly"},      {"h264parse", "gstreamer1.0-plugins-bad"},
    {"avdec_h264", "gstreamer1.0-libav"},          {"rtph264pay", "gstreamer1.0-plugins-good"},
    {"rtph264depay", "gstreamer1.0-plugins-good"}, {"opusenc", "gstreamer1.0-plugins-base"},
    {"opusdec", "gstreamer1.0-plugins-base"},      {"rtpopuspay", "gstreamer1.0-plugins-good"},
    {"rtpopusdepay", "gstreamer1.0-plugins-good"}, {"audiomixer", "gstreamer1.0-plugins-base"},
};

PlatformError closedError()
{
    return PlatformError(QStringLiteral("InvalidStateError: The peer connection is closed"));
}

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

struct SdpMessageFree {
    void operator()(GstSDPMessage *message) const { gst_sdp_message_free(message); }
};
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;

SdpPtr parseSdp(const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message)
        throw PlatformError(QStringLiteral("SyntaxError: The session description cannot be read"));
    SdpPtr parsed(message);
    if (gst_sdp_message_medias_len(message) == 0)
        throw PlatformError(QStringLiteral("SyntaxError: The session description has no media section"));
    return parsed;
}

// What a remote description's a=ssrc lines announce: each SSRC (media and
// retransmission alike) with the mid and kind of its section.
struct AnnouncedSsrc {
    QString mid;
    bool video = false;
};

std::map<quint32, AnnouncedSsrc> announcedSsrcsOf(const GstSDPMessage *message)
{
    std::map<quint32, AnnouncedSsrc> ssrcs;
    for (guint index = 0; index < gst_sdp_message_medias_len(message); ++index) {
        const GstSDPMedia *media = gst_sdp_message_get_media(message, index);
        const AnnouncedSsrc section{fromUtf8(gst_sdp_media_get_attribute_val(media, "mid")),
                                    qstrcmp(gst_sdp_media_get_media(media), "video") == 0};
        for (guint n = 0;; ++n) {
            const gchar *value = gst_sdp_media_get_attribute_val_n(media, "ssrc", n);
            if (!value)
                break;
            bool ok = false;
            const quint32 ssrc = QString::fromUtf8(value).section(QLatin1Char(' '), 0, 0).toUInt(&ok);
            if (ok)
                ssrcs[ssrc] = section;
        }
    }
    return ssrcs;
}

// Every a=fingerprint of a description, at session and media level.
QList<Fingerprint> fingerprintsOf(const GstSDPMessage *message)
{
    QList<Fingerprint> fingerprints;
    const auto add = [&fingerprints](const gchar *value) {
        if (const std::optional<Fingerprint> fingerprint = Fingerprint::parse(fromUtf8(value)))
            fingerprints << *fingerprint;
    };
    for (guint n = 0;; ++n) {
        const gchar *value = gst_sdp_message_get_attribute_val_n(message, "fingerprint", n);
        if (!value)
            break;
        add(value);
    }
    for (guint index = 0; index < gst_sdp_message_medias_len(message); ++index) {
        const GstSDPMedia *media = gst_sdp_message_get_media(message, index);
        for (guint n = 0;; ++n) {
            const gchar *value = gst_sdp_media_get_attribute_val_n(media, "fingerprint", n);
            if (!value)
                break;
            add(value);
        }
    }
    return fingerprints;
}

QString descriptionText(const GstWebRTCSessionDescription *description)
{
    if (!description || !description->sdp)
        return {};
    const GCharPtr text(gst_sdp_message_as_text(description->sdp));
    return fromUtf8(text.get());
}

// Host addresses to gather on. Once any address is given to libnice it stops
// discovering its own, so the machine's addresses go first, then the extra ones.
QStringList localAddresses(const QStringList &extra)
{
    QStringList addresses;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.isLoopback() || address.isLinkLocal() || address.isNull())
                continue;
            addresses << address.toString();
        }
    }
    for (const QString &address : extra) {
        if (!addresses.contains(address))
            addresses << address;
    }
    return addresses;
}

bool madeBy(GstElement *element, const char *factoryName)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    return factory && qstrcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factoryName) == 0;
}

// The SSRC of an rtpbin stream's pad, recv_rtp_src_<session>_<ssrc>_<pt>; 0 for others.
quint32 ssrcOfRtpbinPad(GstPad *pad)
{
    const GCharPtr name(gst_pad_get_name(pad));
    unsigned session = 0;
    unsigned ssrc = 0;
    unsigned pt = 0;
    if (!name || std::sscanf(name.get(), "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) != 3)
        return 0;
    return ssrc;
}

// The SSRC of the stream behind a webrtcbin src pad, whose target is rtpbin's.
quint32 ssrcOfSourcePad(GstPad *pad)
{
    const PadPtr target(gst_ghost_pad_get_target(GST_GHOST_PAD(pad)));
    return target ? ssrcOfRtpbinPad(target.get()) : 0;
}

GstPadProbeReturn dropData(GstPad *, GstPadProbeInfo *, gpointer)
{
    return GST_PAD_PROBE_DROP;
}

// What `iterator` (of elements or pads) gives that `wanted` accepts, each with a
// reference of its own; the iterator is freed.
template<class T, class Wanted>
std::vector<GstObjectPtr<T>> collect(GstIterator *iterator, Wanted wanted)
{
    std::vector<GstObjectPtr<T>> found;
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(iterator, &item) == GST_ITERATOR_OK) {
        auto *object = static_cast<T *>(g_value_get_object(&item));
        if (wanted(object))
            found.emplace_back(static_cast<T *>(gst_object_ref(object)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    return found;
}

constexpr auto dataProbe = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);

} // namespace

class PeerConnection::Private {
public:
    // What GStreamer's threads share with the connection: it outlives the connection
    // for as long as a signal handler, a probe, a promise or the bus can call in.
    struct Core {
        explicit Core(PeerConnection *owner) : owner(owner), channel(owner) {}

        PeerConnection *const owner; // only for calls posted through channel
        MainThreadChannel channel;
        std::mutex mutex;
        QSet<quint32> videoSsrcs; // of remote descriptions, for retransmission requests
        std::atomic<bool> closing{false};
        // Buffers (DTLS, RTP, RTCP) that came in from the remote side so far.
        std::atomic<quint64> received{0};
    };

    struct PromiseTicket {
        std::shared_ptr<Core> core;
        quint64 id;
    };

    struct PendingPromise {
        OnceResult<StructurePtr> result;
        GstPromise *promise; // a reference of our own, to interrupt it when closing
    };

    struct WaitingSender {
        RtpSenderChain *sender;
        OnceResult<bool> ready;
    };

    struct Receiver {
        std::shared_ptr<ReceivedTrack> track;
        quint32 ssrc = 0;
    };

    Private(PeerConnection *q, Configuration configuration)
        : q(q), configuration(std::move(configuration)), core(std::make_shared<Core>(q))
    {
    }

    void build();
    void ensureOpen() const
    {
        if (closed)
            throw closedError();
    }

    // GStreamer's calls, on its threads.
    static void onNegotiationNeeded(GstElement *, gpointer holder);
    static void onConnectionState(GObject *webrtc, GParamSpec *, gpointer holder);
    static void onPadAdded(GstElement *, GstPad *pad, gpointer holder);
    static GstPadProbeReturn onFirstReceived(GstPad *pad, GstPadProbeInfo *info, gpointer holder);
    static void onNewTransceiver(GstElement *, GstWebRTCRTPTransceiver *transceiver, gpointer);
    static void onNewJitterbuffer(GstElement *, GstElement *jitterbuffer, guint, guint ssrc, gpointer holder);
    static void onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer holder);
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer holder);
    static void onPromiseChanged(GstPromise *promise, gpointer ticket);

    // The reply of a webrtcbin action, resumed on the main thread. Fails with the
    // error webrtcbin replied with, or when the connection closes first.
    OnceResult<StructurePtr> newPromise(GstPromise **promise);
    void settlePromise(quint64 id, const StructurePtr &reply);

    void onSourcePad(const std::shared_ptr<GstPad> &pad, const QString &transceiverMid, quint32 ssrc,
                     gulong blockProbe);
    void attachParkedPads();
    void onWebrtcState(const QString &state);
    // Frees the RTP session's part of a stream that decoded: its jitter buffer, with
    // the thread that pushed its packets, and its payload demuxer. Packets of it that
    // still come make a new stream, which no receiver takes.
    void forgetStream(quint32 ssrc);
    // Once a second: whether the remote side still sends what it should.
    void checkLiveness();
    // How long the remote side may stay silent, given what flows; none when nothing
    // has to come from it.
    std::optional<std::chrono::milliseconds> silenceLimit() const;
    void releaseWaitingSenders();
    QString remoteCertificateProblem() const;
    void setState(const QString &state);
    void fail(const QString &reason);
    // Stops everything (pipeline, senders, tracks, pending operations); the state is
    // the caller's to set.
    void shutdown(const PlatformError &why);

    // `action` is "create-offer" or "create-answer", `type` what it replies with.
    // Resumes without touching the connection: it may be gone by then.
    QCoro::Task<QString> createDescription(const char *action, const char *type);
    QCoro::Task<> setDescription(bool local, QString type, QString sdp);

    PeerConnection *const q;
    const Configuration configuration;
    const std::shared_ptr<Core> core;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr; // owned by the pipeline
    bool closed = false;
    QString state = QStringLiteral("new");
    // What webrtcbin says; `state` reads "disconnected" instead of "connected" while
    // the remote side is silent.
    QString webrtcState = QStringLiteral("new");
    QTimer liveness;
    quint64 receivedAtLastLook = 0;
    QElapsedTimer sinceReceived;
    QString failure;
    bool certificateChecked = false;
    QList<Fingerprint> remoteFingerprints;
    // Mirrors webrtcbin's own flag: set by on-negotiation-needed, cleared when a
    // description is set (webrtcbin tells again if it is still needed then).
    bool negotiationNeeded = false;

    quint64 nextPromiseId = 1;
    std::map<quint64, PendingPromise> promises;
    QList<WaitingSender> waitingSenders;
    QList<RtpSenderChain *> senders;
    std::map<QString, Receiver> receivers;
    // Every SSRC that remote descriptions announced, with its section's mid.
    std::map<quint32, QString> midOfSsrc;
    // Source pads of streams received before any description announced them.
    struct ParkedPad {
        std::shared_ptr<GstPad> pad;
        quint32 ssrc;
        gulong blockProbe;
    };
    QList<ParkedPad> parkedPads;
};

void PeerConnection::Private::build()
{
    const RuntimeReport &runtime = initialize();
    if (!runtime.ok())
        throw PlatformError(runtime.problem);
    const RuntimeReport elements = checkElements(neededElements);
    if (!elements.ok())
        throw PlatformError(elements.problem);

    static std::atomic<int> serial{0};
    pipeline = gst_pipeline_new(qPrintable(QStringLiteral("peer-connection-%1").arg(++serial)));
    gst_object_ref_sink(pipeline);
    webrtc = gst_element_factory_make("webrtcbin", "webrtc");
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 guint(std::max(0, configuration.jitterBufferLatencyMs)), nullptr);
    gst_bin_add(GST_BIN(pipeline), webrtc);

    // 1.22 hands the agent out as a floating reference: drop it without sinking.
    GstWebRTCICE *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        for (const QString &address : localAddresses(configuration.extraLocalAddresses)) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", qPrintable(address), &added);
            if (!added)
                qCWarning(lcMedia).noquote() << "ICE cannot use the address" << address;
        }
        // Servers drop a transport that sends no Binding requests for ~30 s (consent);
        // libnice sends only indications unless told otherwise.
        GObject *agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // A handful of candidate pairs at most: checked 5 ms apart instead of 20, the
            // connection is up in a third of the time. No router is asked to open a
            // port for us (UPnP): the client always calls the server.
            g_object_set(agent, "keepalive-conncheck", TRUE, "upnp", FALSE, "stun-pacing-timer", 5u, nullptr);
            g_object_unref(agent);
        }
        gst_object_unref(ice);
    }

    const auto connectShared = [this](gpointer instance, const char *signal, GCallback callback) {
        g_signal_connect_data(
            instance, signal, callback, newSharedHolder(core),
            [](gpointer holder, GClosure *) { deleteSharedHolder<Core>(holder); }, GConnectFlags(0));
    };
    connectShared(webrtc, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded));
    connectShared(webrtc, "notify::connection-state", G_CALLBACK(onConnectionState));
    connectShared(webrtc, "pad-added", G_CALLBACK(onPadAdded));
    g_signal_connect(webrtc, "on-new-transceiver", G_CALLBACK(onNewTransceiver), nullptr);
    // After webrtcbin's own handler, which leaves retransmission to whichever SSRC
    // came last (often audio, which has none).
    const ElementPtr rtpbin(gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin"));
    if (rtpbin)
        connectShared(rtpbin.get(), "new-jitterbuffer", G_CALLBACK(onNewJitterbuffer));
    // The ICE transport's source appears with the first description.
    connectShared(pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded));
    liveness.setInterval(livenessLook);
    QObject::connect(&liveness, &QTimer::timeout, q, [this] { checkLiveness(); });
    liveness.start();
    sinceReceived.start();

    const BusPtr bus(gst_element_get_bus(pipeline));
    gst_bus_set_sync_handler(bus.get(), onBusMessage, newSharedHolder(core), deleteSharedHolder<Core>);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw PlatformError(QStringLiteral("NotSupportedError: The peer connection's pipeline did not start"));
}

void PeerConnection::Private::onNegotiationNeeded(GstElement *, gpointer holder)
{
    Core &core = fromHolder<Core>(holder);
    core.channel.post([owner = core.owner] {
        owner->d->negotiationNeeded = true;
        owner->d->releaseWaitingSenders();
    });
}

void PeerConnection::Private::onConnectionState(GObject *webrtc, GParamSpec *, gpointer holder)
{
    GstWebRTCPeerConnectionState value = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &value, nullptr);
    Core &core = fromHolder<Core>(holder);
    core.channel.post([owner = core.owner, name = stateName(value)] { owner->d->onWebrtcState(name); });
}

void PeerConnection::Private::onPadAdded(GstElement *, GstPad *pad, gpointer holder)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // Held until the main thread has linked a decoder (or chosen to drop the stream).
    // The first buffer comes after the caps, which name the codec.
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | dataProbe), onFirstReceived,
                      newSharedHolder(*static_cast<std::shared_ptr<Core> *>(holder)), deleteSharedHolder<Core>);
}

GstPadProbeReturn PeerConnection::Private::onFirstReceived(GstPad *pad, GstPadProbeInfo *info, gpointer holder)
{
    QString mid;
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        gchar *raw = nullptr;
        g_object_get(transceiver, "mid", &raw, nullptr);
        const GCharPtr value(raw);
        mid = fromUtf8(value.get());
        gst_object_unref(transceiver);
    }
    const std::shared_ptr<GstPad> shared(static_cast<GstPad *>(gst_object_ref(pad)),
                                         [](GstPad *p) { gst_object_unref(p); });
    Core &core = fromHolder<Core>(holder);
    core.channel.post([owner = core.owner, shared, mid, ssrc = ssrcOfSourcePad(pad),
                       probe = GST_PAD_PROBE_INFO_ID(info)] { owner->d->onSourcePad(shared, mid, ssrc, probe); });
    return GST_PAD_PROBE_OK;
}

void PeerConnection::Private::onNewTransceiver(GstElement *, GstWebRTCRTPTransceiver *transceiver, gpointer)
{
    // Only the transceiver itself: calling back into webrtcbin here deadlocks.
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(transceiver, "kind", &kind, nullptr);
    if (kind == GST_WEBRTC_KIND_VIDEO)
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

void PeerConnection::Private::onNewJitterbuffer(GstElement *, GstElement *jitterbuffer, guint, guint ssrc,
                                                gpointer holder)
{
    Core &core = fromHolder<Core>(holder);
    std::lock_guard lock(core.mutex);
    // Retransmissions are asked for gaps only: guessing when the next packet is due
    // fails for a sender sending one black picture a second, whose every packet would
    // be declared lost before it arrives.
    if (core.videoSsrcs.contains(ssrc))
        g_object_set(jitterbuffer, "do-retransmission", TRUE, "rtx-next-seqnum", FALSE, "faststart-min-packets",
                     faststartPackets, nullptr);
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
        newSharedHolder(*static_cast<std::shared_ptr<Core> *>(holder)), deleteSharedHolder<Core>);
}

GstBusSyncReply PeerConnection::Private::onBusMessage(GstBus *, GstMessage *message, gpointer holder)
{
    Core &core = fromHolder<Core>(holder);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
        // Chains added while playing change the pipeline's latency; until it is
        // distributed again, RTP sessions cannot place their packets in time.
        core.channel.post([owner = core.owner] {
            if (!owner->d->closed)
                gst_bin_recalculate_latency(GST_BIN(owner->d->pipeline));
        });
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        GError *raw = nullptr;
        gchar *rawDebug = nullptr;
        if (isError)
            gst_message_parse_error(message, &raw, &rawDebug);
        else
            gst_message_parse_warning(message, &raw, &rawDebug);
        const ErrorPtr error(raw);
        const GCharPtr debug(rawDebug);
        const QString text = fromUtf8(error ? error->message : "unknown");
        const QString source = fromUtf8(GST_MESSAGE_SRC_NAME(message));
        qCWarning(lcMedia).noquote() << "peer connection" << (isError ? "error" : "warning") << "from" << source << ":"
                                     << text << fromUtf8(debug.get());
        // An error stops the streaming thread it happened on, and with it every stream
        // of the bundle: the connection is over.
        if (isError) {
            core.channel.post(
                [owner = core.owner, text] { owner->d->fail(QStringLiteral("Media error: %1").arg(text)); });
        }
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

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
    result.complete(reply);
}

void PeerConnection::Private::onSourcePad(const std::shared_ptr<GstPad> &pad, const QString &transceiverMid,
                                          quint32 ssrc, gulong blockProbe)
{
    if (closed)
        return; // the pipeline going to NULL released the pad
    // The server may send before the description announcing the stream is set: then
    // webrtcbin hangs the pad on whichever transceiver it finds (or none), so the
    // SSRC, once announced, decides. Until then the pad waits, blocked.
    const auto announced = midOfSsrc.find(ssrc);
    if (ssrc != 0 && announced == midOfSsrc.end()) {
        parkedPads.append({pad, ssrc, blockProbe});
        return;
    }
    const QString mid = ssrc != 0 ? announced->second : transceiverMid;
    const auto found = receivers.find(mid);
    try {
        if (found == receivers.end() || found->second.track->isStopped() || found->second.track->isDecoding())
            throw PlatformError(QStringLiteral("no receiver wants it"));
        found->second.track->decode(pipeline, pad.get());
        found->second.ssrc = ssrc;
    } catch (const Error &error) {
        qCInfo(lcMedia).noquote() << "dropping the stream of SSRC" << ssrc << "for mid" << mid << ":"
                                  << error.displayText();
        gst_pad_add_probe(pad.get(), dataProbe, dropData, nullptr, nullptr);
    }
    gst_pad_remove_probe(pad.get(), blockProbe);
    // The key frame the sender made when the stream started may have passed before the
    // decoder was linked (or before the server let the stream through), and nothing else
    // asks for one while no packet is lost: the RTP session turns this into a full intra
    // request to the sender.
    if (found != receivers.end() && found->second.track->isDecoding()
        && found->second.track->kind() == QLatin1String("video"))
        gst_pad_send_event(pad.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void PeerConnection::Private::attachParkedPads()
{
    const QList<ParkedPad> parked = std::exchange(parkedPads, {});
    for (const ParkedPad &waiting : parked)
        onSourcePad(waiting.pad, QString(), waiting.ssrc, waiting.blockProbe);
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

// rtpbin keeps every stream for the connection's life (webrtcbin leaves its autoremove
// off, and keeps the stream even when its section turns inactive). Clearing the SSRC at
// the demuxer frees it. The stream's pad is no longer blocked (it decoded), so taking
// its jitter buffer to NULL here waits on nothing of ours.
void PeerConnection::Private::forgetStream(quint32 ssrc)
{
    const ElementPtr rtpbin(gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin"));
    if (!rtpbin)
        return;
    const auto demuxers = collect<GstElement>(gst_bin_iterate_elements(GST_BIN(rtpbin.get())),
                                              [](GstElement *element) { return madeBy(element, "rtpssrcdemux"); });
    for (const ElementPtr &demuxer : demuxers) {
        // rtpbin 1.22 leaves the stream's source pad behind. A packet of the SSRC coming
        // later makes a new stream, whose pad of the same name rtpbin cannot add: the
        // whole receive path would stop with not-linked. So the leftover goes too, and
        // no packet enters the demuxer until it has.
        const PadPtr input(gst_element_get_static_pad(demuxer.get(), "sink"));
        GST_PAD_STREAM_LOCK(input.get());
        g_signal_emit_by_name(demuxer.get(), "clear-ssrc", guint(ssrc));
        const auto leftovers = collect<GstPad>(gst_element_iterate_src_pads(rtpbin.get()),
                                               [ssrc](GstPad *pad) { return ssrcOfRtpbinPad(pad) == ssrc; });
        for (const PadPtr &pad : leftovers) {
            gst_pad_set_active(pad.get(), FALSE);
            gst_element_remove_pad(rtpbin.get(), pad.get());
        }
        GST_PAD_STREAM_UNLOCK(input.get());
    }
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

// dtlsdec does not hold the peer's certificate against the description: we do.
QString PeerConnection::Private::remoteCertificateProblem() const
{
    if (remoteFingerprints.isEmpty())
        return QStringLiteral("The remote description has no DTLS fingerprint");
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
    QString problem;
    QSet<GstWebRTCDTLSTransport *> checked;
    for (guint index = 0; transceivers && index < transceivers->len && problem.isEmpty(); ++index) {
        auto *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, index);
        GstWebRTCRTPReceiver *receiver = nullptr;
        g_object_get(transceiver, "receiver", &receiver, nullptr);
        GstWebRTCDTLSTransport *transport = nullptr;
        if (receiver) {
            g_object_get(receiver, "transport", &transport, nullptr);
            gst_object_unref(receiver);
        }
        if (!transport)
            continue;
        if (!checked.contains(transport)) {
            checked.insert(transport);
            gchar *raw = nullptr;
            g_object_get(transport, "remote-certificate", &raw, nullptr);
            const GCharPtr pem(raw);
            if (!matchesAny(fromUtf8(pem.get()), remoteFingerprints))
                problem =
                    QStringLiteral("The remote DTLS certificate matches no fingerprint of the remote description");
        }
        gst_object_unref(transport);
    }
    if (transceivers)
        g_array_unref(transceivers);
    if (checked.isEmpty())
        return QStringLiteral("No DTLS transport to check");
    return problem;
}

void PeerConnection::Private::releaseWaitingSenders()
{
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

void PeerConnection::Private::shutdown(const PlatformError &why)
{
    if (closed)
        return;
    closed = true;
    core->closing = true;
    liveness.stop();
    // Interrupted before webrtcbin drops them unanswered (which it complains about);
    // their coroutines resume later from the event loop and see the error first.
    std::map<quint64, PendingPromise> pending;
    pending.swap(promises);
    for (auto &[id, entry] : pending) {
        gst_promise_interrupt(entry.promise);
        gst_promise_unref(entry.promise);
        entry.result.fail(why);
    }
    for (RtpSenderChain *sender : std::as_const(senders))
        sender->stop();
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        const BusPtr bus(gst_element_get_bus(pipeline));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    core->channel.close();
    parkedPads.clear();
    // The elements went with the pipeline's state: the tracks only let go of them (and
    // of their audio output inputs).
    for (auto &[mid, receiver] : receivers)
        receiver.track->end(true);
    if (pipeline) {
        // A closed connection keeps nothing of the call, however long its owner keeps it.
        gst_object_unref(std::exchange(pipeline, nullptr));
        webrtc = nullptr;
        releaseFreedMemory();
    }
    const QList<WaitingSender> waiting = std::exchange(waitingSenders, {});
    for (WaitingSender sender : waiting)
        sender.ready.fail(why);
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
    if (type == QLatin1String("answer"))
        sdpType = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (type != QLatin1String("offer"))
        throw PlatformError(QStringLiteral("TypeError: \"%1\" is not a description type taken here").arg(type));
    SdpPtr message = parseSdp(sdp);
    if (!local) {
        // Taken before webrtcbin applies it: packets and the DTLS handshake may come
        // right after.
        remoteFingerprints = fingerprintsOf(message.get());
        const std::map<quint32, AnnouncedSsrc> announced = announcedSsrcsOf(message.get());
        {
            std::lock_guard lock(core->mutex);
            for (const auto &[ssrc, section] : announced) {
                if (section.video)
                    core->videoSsrcs.insert(ssrc);
            }
        }
        for (const auto &[ssrc, section] : announced)
            midOfSsrc[ssrc] = section.mid;
        attachParkedPads();
    }
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(sdpType, message.release());
    GstPromise *promise = nullptr;
    OnceResult<StructurePtr> reply = newPromise(&promise);
    negotiationNeeded = false;
    g_signal_emit_by_name(webrtc, local ? "set-local-description" : "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);

    const QPointer<PeerConnection> self(q);
    co_await reply;
    if (!self)
        throw closedError();
}

namespace {

// The background making of the process's DTLS certificate (see prepareCertificate):
// the thread, for blocking waits, and the news of its end, for coroutines.
std::mutex certificateMutex;
std::shared_future<void> certificateMade;
QFuture<void> certificateNews;

} // namespace

QCoro::Task<> PeerConnection::untilCertificateMade()
{
    QFuture<void> news;
    {
        std::lock_guard lock(certificateMutex);
        if (!certificateMade.valid())
            co_return;
        news = certificateNews;
    }
    if (news.isFinished())
        co_return;
    const QPointer<PeerConnection> self(this);
    co_await news;
    if (!self)
        throw closedError();
}

void PeerConnection::waitForCertificate()
{
    std::shared_future<void> making;
    {
        std::lock_guard lock(certificateMutex);
        making = certificateMade;
    }
    if (making.valid())
        making.wait();
}

PeerConnection::PeerConnection(Configuration configuration, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, std::move(configuration)))
{
    try {
        d->build();
    } catch (...) {
        d->shutdown(closedError());
        throw;
    }
}

PeerConnection::~PeerConnection()
{
    d->shutdown(closedError());
}

void PeerConnection::prepareCertificate()
{
    // dtlsdec makes the process's certificate when the first one is created, and keeps
    // it for every later one; off the main thread, since it takes a while.
    // GStreamer's own start-up goes there too: whoever else needs it meanwhile waits
    // for it (initialize), and the main thread goes on with its own.
    static std::once_flag once;
    std::call_once(once, [] {
        auto news = std::make_shared<QPromise<void>>();
        news->start();
        std::lock_guard lock(certificateMutex);
        certificateNews = news->future();
        certificateMade = std::async(std::launch::async, [news] {
                              if (!initialize().ok())
                                  return;
                              if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr))
                                  gst_object_unref(gst_object_ref_sink(dtls));
                              news->finish();
                          }).share();
    });
}

QCoro::Task<RtpSender *> PeerConnection::addSender(RtpSendParameters parameters, TrackPtr track)
{
    d->ensureOpen();
    auto *sender = new RtpSenderChain(d->pipeline, d->webrtc, std::move(parameters), std::move(track), this);
    d->senders << sender;
    OnceResult<bool> ready;
    d->waitingSenders << Private::WaitingSender{sender, ready};
    connect(sender, &RtpSenderChain::mediaArrived, this, [this] { d->releaseWaitingSenders(); });
    QTimer::singleShot(senderStartLimit, sender, [ready, kind = sender->kind()]() mutable {
        ready.fail(PlatformError(QStringLiteral("OperationError: The %1 sender produced no media").arg(kind)));
    });

    const QPointer<PeerConnection> self(this);
    co_await ready;
    if (!self)
        throw closedError();
    RtpSender *added = sender;
    co_return added;
}

TrackPtr PeerConnection::addReceiver(QString mid, QString kind, QString trackId)
{
    d->ensureOpen();
    if (kind != QLatin1String("audio") && kind != QLatin1String("video"))
        throw PlatformError(QStringLiteral("TypeError: \"%1\" is not a media kind").arg(kind));
    if (mid.isEmpty() || d->receivers.contains(mid))
        throw PlatformError(QStringLiteral("InvalidStateError: The mid \"%1\" has a receiver already").arg(mid));
    auto track = std::make_shared<ReceivedTrack>(std::move(trackId), std::move(kind));
    d->receivers.emplace(std::move(mid), Private::Receiver{track, 0});
    return track;
}

void PeerConnection::stopReceiver(const QString &mid)
{
    const auto found = d->receivers.find(mid);
    if (found == d->receivers.end())
        return;
    // Whatever still arrives for the section finds no receiver and is dropped.
    const std::shared_ptr<ReceivedTrack> track = std::move(found->second.track);
    const quint32 ssrc = found->second.ssrc;
    d->receivers.erase(found);
    track->end(false);
    if (ssrc != 0)
        d->forgetStream(ssrc);
}

// Descriptions are where webrtcbin makes its DTLS transports, so each waits for the
// process's certificate first (see waitForCertificate).
QCoro::Task<QString> PeerConnection::createOffer()
{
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

QString PeerConnection::connectionState() const
{
    return d->state;
}

QString PeerConnection::failureReason() const
{
    return d->failure;
}

QCoro::Task<QJsonObject> PeerConnection::getStats()
{
    d->ensureOpen();
    GstPromise *promise = nullptr;
    OnceResult<StructurePtr> reply = d->newPromise(&promise);
    g_signal_emit_by_name(d->webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
    const QPointer<PeerConnection> self(this);
    const StructurePtr structure = co_await reply;
    if (!self)
        throw closedError();

    // webrtcbin's stats are keyed by their own ids; ours go by SSRC.
    struct Counts {
        guint64 packets = 0;
        guint64 bytes = 0;
    };
    QHash<quint32, Counts> sent;
    QHash<quint32, Counts> received;
    const auto collect = [](GQuark, const GValue *value, gpointer data) -> gboolean {
        if (!GST_VALUE_HOLDS_STRUCTURE(value))
            return TRUE;
        const GstStructure *stats = gst_value_get_structure(value);
        GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
        guint ssrc = 0;
        if (!gst_structure_get(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, "ssrc", G_TYPE_UINT, &ssrc, nullptr))
            return TRUE;
        auto *tables = static_cast<std::pair<QHash<quint32, Counts> *, QHash<quint32, Counts> *> *>(data);
        Counts counts;
        if (type == GST_WEBRTC_STATS_OUTBOUND_RTP) {
            gst_structure_get_uint64(stats, "packets-sent", &counts.packets);
            gst_structure_get_uint64(stats, "bytes-sent", &counts.bytes);
            tables->first->insert(ssrc, counts);
        } else if (type == GST_WEBRTC_STATS_INBOUND_RTP) {
            gst_structure_get_uint64(stats, "packets-received", &counts.packets);
            gst_structure_get_uint64(stats, "bytes-received", &counts.bytes);
            tables->second->insert(ssrc, counts);
        }
        return TRUE;
    };
    std::pair<QHash<quint32, Counts> *, QHash<quint32, Counts> *> tables{&sent, &received};
    if (structure)
        gst_structure_foreach(structure.get(), collect, &tables);

    QJsonArray senders;
    for (RtpSenderChain *sender : std::as_const(d->senders)) {
        const Counts counts = sent.value(sender->ssrc());
        QJsonObject entry{{QStringLiteral("mid"), sender->mid()},
                          {QStringLiteral("kind"), sender->kind()},
                          {QStringLiteral("ssrc"), qint64(sender->ssrc())},
                          {QStringLiteral("packetsSent"), qint64(counts.packets)},
                          {QStringLiteral("bytesSent"), qint64(counts.bytes)}};
        if (sender->kind() == QLatin1String("video"))
            entry.insert(QStringLiteral("framesSent"), qint64(sender->framesSent()));
        senders.append(entry);
    }
    QJsonArray receivers;
    for (const auto &[mid, receiver] : d->receivers) {
        const Counts counts = received.value(receiver.ssrc);
        const ReceivedTrack &track = *receiver.track;
        receivers.append(QJsonObject{{QStringLiteral("mid"), mid},
                                     {QStringLiteral("kind"), track.kind()},
                                     {QStringLiteral("ssrc"), qint64(receiver.ssrc)},
                                     {QStringLiteral("packetsReceived"), qint64(counts.packets)},
                                     {QStringLiteral("bytesReceived"), qint64(counts.bytes)},
                                     {QStringLiteral("framesDecoded"), qint64(track.framesDecoded())},
                                     {QStringLiteral("width"), track.width()},
                                     {QStringLiteral("height"), track.height()}});
    }
    QJsonObject stats{{QStringLiteral("senders"), senders}, {QStringLiteral("receivers"), receivers}};
    co_return stats;
}

void PeerConnection::close()
{
    d->shutdown(closedError());
    d->setState(QStringLiteral("closed"));
}

} // namespace corvane::webrtc
