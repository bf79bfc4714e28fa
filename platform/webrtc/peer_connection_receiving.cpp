#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/peer_connection_private.h"
#include "platform/webrtc/received_track.h"

#include <gst/video/video-event.h>

#include <cstdio>

namespace corvane::webrtc {

namespace {

// A picture's packets come in a burst. Once this many follow each other, a new video
// stream's jitter buffer lets them through instead of first waiting out its whole
// latency, so the first picture shows as soon as it is complete.
constexpr guint faststartPackets = 3;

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

} // namespace

void PeerConnection::Private::onPadAdded(GstElement *, GstPad *pad, gpointer holder)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // Held until the main thread has linked a decoder (or chosen to drop the stream).
    // The first buffer comes after the caps, which name the codec.
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | dataProbe), onFirstReceived,
                      copySharedHolder<Core>(holder), deleteSharedHolder<Core>);
}

GstPadProbeReturn PeerConnection::Private::onFirstReceived(GstPad *pad, GstPadProbeInfo *info, gpointer holder)
{
    QString mid;
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        mid = stringProperty(transceiver, "mid");
        gst_object_unref(transceiver);
    }
    const std::shared_ptr<GstPad> shared(static_cast<GstPad *>(gst_object_ref(pad)),
                                         [](GstPad *p) { gst_object_unref(p); });
    Core &core = fromHolder<Core>(holder);
    core.channel.post([owner = core.owner, shared, mid, ssrc = ssrcOfSourcePad(pad),
                       probe = GST_PAD_PROBE_INFO_ID(info)] { owner->d->onSourcePad(shared, mid, ssrc, probe); });
    return GST_PAD_PROBE_OK;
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

void PeerConnection::Private::takeAnnouncedSsrcs(const std::map<quint32, AnnouncedSsrc> &announced)
{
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
        discardData(pad.get());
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

} // namespace corvane::webrtc
