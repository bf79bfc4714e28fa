#include "platform/webrtc/peer_connection.h"

#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/peer_connection_private.h"
#include "platform/webrtc/received_track.h"
#include "platform/webrtc/rtp_sender_chain.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace corvane::webrtc {

QSize layerFrameSize(QSize full, int scaleDownBy)
{
    const int scale = std::max(scaleDownBy, 1);
    return scale == 1 ? full : QSize(full.width() / scale & ~1, full.height() / scale & ~1);
}

PlatformError closedError()
{
    return PlatformError(QStringLiteral("InvalidStateError: The peer connection is closed"));
}

namespace {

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

} // namespace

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
    watchLiveness();

    handleBusMessages(pipeline, onBusMessage, newSharedHolder(core), deleteSharedHolder<Core>);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw PlatformError(QStringLiteral("NotSupportedError: The peer connection's pipeline did not start"));
}

void PeerConnection::Private::onNewTransceiver(GstElement *, GstWebRTCRTPTransceiver *transceiver, gpointer)
{
    // Only the transceiver itself: calling back into webrtcbin here deadlocks.
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(transceiver, "kind", &kind, nullptr);
    if (kind == GST_WEBRTC_KIND_VIDEO)
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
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
        const BusProblem problem = readBusProblem(message);
        const QString text = problem.error ? problem.message() : QStringLiteral("unknown");
        const QString source = fromUtf8(GST_MESSAGE_SRC_NAME(message));
        qCWarning(lcMedia).noquote() << "peer connection" << (isError ? "error" : "warning") << "from" << source << ":"
                                     << text << problem.debug;
        // An error stops the streaming thread it happened on, and with it every stream
        // of the bundle: the connection is over.
        if (isError) {
            core.channel.post(
                [owner = core.owner, text] { owner->d->fail(QStringLiteral("Media error: %1").arg(text)); });
        }
    }
    return dropMessage(message);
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
    if (pipeline)
        stopPipeline(pipeline);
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

void PeerConnection::close()
{
    d->shutdown(closedError());
    d->setState(QStringLiteral("closed"));
}

} // namespace corvane::webrtc
