#include "platform/webrtc/rtp_sender_chain.h"

#include "platform/async/errors.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/gst_webrtc.h"
#include "platform/webrtc/main_thread_channel.h"

#include <QThread>

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace corvane::webrtc {

namespace {

constexpr int fillerVideoIntervalMs = 1000;
constexpr int fillerAudioIntervalMs = 100;
constexpr int audioBitrate = 48000;
// Key frames come when a receiver asks (PLI/FIR), not on a schedule.
constexpr int keyFrameDistance = 100000;

// libvpx's speed for live video. On two cores or fewer the fastest setting: there the
// camera's encoding is the largest cost of a meeting, and a picture that waits for the
// CPU stutters for everyone who receives it.
int vp8Speed()
{
    return QThread::idealThreadCount() <= 2 ? 16 : 8;
}

// About 0.05 bit per pixel: 1280x720 at 30 fps gets ~1.4 Mbit/s, 640x480 ~460 kbit/s.
int defaultVideoKbps(QSize size, int frameRate)
{
    return std::clamp(int(qint64(size.width()) * size.height() * std::max(frameRate, 1) / 20000), 150, 2500);
}

QString fixedVideoCaps(QSize size)
{
    return QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,pixel-aspect-ratio=1/1")
        .arg(size.width())
        .arg(size.height());
}

const char *const audioCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

// The chain from the appsrc to the payloader's capsfilter, as gst-launch reads it;
// `inputEncoding` names the codec the track's samples already come in (empty: raw).
QString chainDescription(const RtpSendParameters &parameters, const QString &inputEncoding)
{
    const bool video = parameters.kind == QLatin1String("video");
    // A late picture is dropped for the next one; sound may queue a little. Encoded
    // pictures are never dropped: the next ones refer to them. No upper bound on the
    // source's latency: the default one is below what the encoders add, which leaves
    // the pipeline's latency unsolvable.
    const QString source = QStringLiteral("appsrc name=source is-live=true format=time do-timestamp=true"
                                          " max-bytes=0 leaky-type=downstream min-latency=0 max-latency=-1 %1")
                               .arg(!video                    ? QStringLiteral("max-time=200000000")
                                    : inputEncoding.isEmpty() ? QStringLiteral("max-buffers=2")
                                                              : QStringLiteral("max-buffers=0"));
    const QString payloaderTail = QStringLiteral(" pt=%1 ssrc=%2").arg(parameters.payloadType).arg(parameters.ssrc);
    const QString rtpCaps =
        QStringLiteral("application/x-rtp,media=%1,encoding-name=%2,clock-rate=%3,payload=%4,ssrc=(uint)%5")
            .arg(parameters.kind, parameters.encodingName)
            .arg(parameters.clockRate)
            .arg(parameters.payloadType)
            .arg(parameters.ssrc);
    const QString encoding = parameters.encodingName.toUpper();
    const QString vp8Payloader = QStringLiteral("rtpvp8pay name=payloader picture-id-mode=15-bit mtu=1200%1"
                                                " ! capsfilter caps=\"%2\"")
                                     .arg(payloaderTail, rtpCaps);
    if (!inputEncoding.isEmpty()) {
        if (!video || inputEncoding != encoding || encoding != QLatin1String("VP8"))
            return {};
        return source + QStringLiteral(" ! ") + vp8Payloader;
    }
    if (!video) {
        if (encoding != QLatin1String("OPUS"))
            return {};
        const int bitrate =
            parameters.maxBitrateKbps > 0 ? std::clamp(parameters.maxBitrateKbps * 1000, 6000, 510000) : audioBitrate;
        // In-band FEC is only spent when the encoder expects some loss.
        return QStringLiteral("%1 ! audioconvert ! audioresample ! %2"
                              " ! opusenc name=encoder audio-type=voice inband-fec=true packet-loss-percentage=5"
                              " bitrate=%3 ! rtpopuspay name=payloader%4 ! capsfilter caps=\"%5\"")
            .arg(source, QLatin1String(audioCaps))
            .arg(bitrate)
            .arg(payloaderTail, rtpCaps);
    }
    const QSize layerSize = layerFrameSize(parameters.frameSize, parameters.scaleResolutionDownBy);
    if (layerSize.isEmpty())
        return {};
    const int kbps = parameters.maxBitrateKbps > 0 ? parameters.maxBitrateKbps
                                                   : defaultVideoKbps(layerSize, parameters.frameRate);
    // Every source is scaled into one fixed picture, borders kept (then, for a smaller
    // layer, into its size: the sides were rounded to even, which no border must
    // mend); the capssetter then states the same complete caps whatever the source's
    // frame rate, so that a switch of source never reaches the encoder as new caps (it
    // would restart).
    const QString fixedCaps = fixedVideoCaps(parameters.frameSize);
    const QString layerCaps = fixedVideoCaps(layerSize);
    const QString toLayer = layerSize == parameters.frameSize
                                ? QString()
                                : QStringLiteral(" ! videoscale add-borders=false ! %1").arg(layerCaps);
    const QString scaled = QStringLiteral("%1 ! videoconvert ! videoscale add-borders=true ! %2%3"
                                          " ! capssetter replace=true caps=\"%4,framerate=0/1\"")
                               .arg(source, fixedCaps, toLayer, layerCaps);
    if (encoding == QLatin1String("VP8")) {
        return QStringLiteral("%1 ! vp8enc name=encoder deadline=1 end-usage=cbr lag-in-frames=0 cpu-used=%2"
                              " error-resilient=default threads=1 keyframe-max-dist=%3 timebase=1/90000"
                              " buffer-size=1000 buffer-initial-size=500 buffer-optimal-size=600 target-bitrate=%4"
                              " ! %5")
            .arg(scaled)
            .arg(vp8Speed())
            .arg(keyFrameDistance)
            .arg(kbps * 1000)
            .arg(vp8Payloader);
    }
    if (encoding == QLatin1String("H264")) {
        // The profile-level-id is x264's to state (pinning one that differs fails
        // negotiation); constrained baseline is what every receiver decodes.
        return QStringLiteral("%1 ! x264enc name=encoder tune=zerolatency speed-preset=ultrafast threads=1"
                              " key-int-max=%2 bitrate=%3 ! video/x-h264,profile=constrained-baseline"
                              " ! h264parse config-interval=-1"
                              " ! rtph264pay name=payloader config-interval=-1 aggregate-mode=zero-latency mtu=1200%4"
                              " ! capsfilter caps=\"%5\"")
            .arg(scaled)
            .arg(keyFrameDistance)
            .arg(kbps)
            .arg(payloaderTail, rtpCaps);
    }
    return {};
}

// What webrtcbin offers for the sender: the RTP caps, the feedback it accepts and the
// codec's format parameters ("nack pli" becomes rtcp-fb-nack-pli=true).
GstCaps *offeredCaps(const RtpSendParameters &parameters)
{
    GstCaps *caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, qPrintable(parameters.kind),
                                        "encoding-name", G_TYPE_STRING, qPrintable(parameters.encodingName.toUpper()),
                                        "clock-rate", G_TYPE_INT, parameters.clockRate, "payload", G_TYPE_INT,
                                        parameters.payloadType, "ssrc", G_TYPE_UINT, parameters.ssrc, nullptr);
    GstStructure *structure = gst_caps_get_structure(caps, 0);
    for (const QString &feedback : parameters.rtcpFeedback) {
        const QString field =
            QStringLiteral("rtcp-fb-") + feedback.trimmed().replace(QLatin1Char(' '), QLatin1Char('-'));
        gst_structure_set(structure, qPrintable(field), G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    for (auto it = parameters.formatParameters.cbegin(); it != parameters.formatParameters.cend(); ++it) {
        if (it.key() == QLatin1String("profile-level-id"))
            continue;
        gst_structure_set(structure, qPrintable(it.key()), G_TYPE_STRING, qPrintable(it.value()), nullptr);
    }
    return caps;
}

using SamplePtr = std::shared_ptr<GstSample>;

SamplePtr makeSample(GstBuffer *buffer, const char *capsText)
{
    GstCaps *caps = gst_caps_from_string(capsText);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return SamplePtr(sample, [](GstSample *s) { gst_sample_unref(s); });
}

// A limited-range black I420 picture of the send size.
SamplePtr blackPicture(QSize size)
{
    const QByteArray caps = (fixedVideoCaps(size) + QStringLiteral(",framerate=0/1")).toUtf8();
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(size.width()), guint(size.height()));
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        const gsize lumaEnd = GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
        std::memset(map.data, 16, lumaEnd);
        std::memset(map.data + lumaEnd, 128, map.size - lumaEnd);
        gst_buffer_unmap(buffer, &map);
    }
    return makeSample(buffer, caps.constData());
}

SamplePtr silence(int durationMs)
{
    const gsize bytes = gsize(48 * durationMs) * 2;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(buffer, 0, 0, bytes);
    GST_BUFFER_DURATION(buffer) = GstClockTime(durationMs) * GST_MSECOND;
    return makeSample(buffer, audioCaps);
}

} // namespace

// What the streaming threads of the tracks (and of webrtcbin) share with the sender.
struct RtpSenderChain::Feed {
    explicit Feed(RtpSenderChain *owner) : owner(owner), channel(owner) {}
    ~Feed()
    {
        if (source)
            gst_object_unref(source);
    }

    RtpSenderChain *const owner; // only for calls posted through channel
    MainThreadChannel channel;
    GstElement *source = nullptr; // the appsrc; a reference of our own
    std::atomic<bool> stopped{false};
    std::atomic<quint64> framesSent{0};
    SamplePtr filler;

    // A shallow copy, stamped again by the appsrc: the track's timestamps belong to
    // another pipeline's clock.
    void push(const GstSample *sample)
    {
        GstBuffer *buffer = gst_sample_get_buffer(const_cast<GstSample *>(sample));
        GstCaps *caps = gst_sample_get_caps(const_cast<GstSample *>(sample));
        if (stopped || !buffer || !caps)
            return;
        GstBuffer *copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        GstSample *stamped = gst_sample_new(copy, caps, nullptr, nullptr);
        gst_buffer_unref(copy);
        gst_app_src_push_sample(GST_APP_SRC(source), stamped);
        gst_sample_unref(stamped);
    }
};

namespace {

// Sticky events leave in order (stream-start, caps, segment): once the segment goes
// out, webrtcbin has taken the caps. Its pad holds buffers until negotiated, so a
// buffer probe would wait for the very negotiation this announces.
GstPadProbeReturn onSegment(GstPad *, GstPadProbeInfo *info, gpointer holder)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_SEGMENT)
        return GST_PAD_PROBE_OK;
    RtpSenderChain::Feed &feed = fromHolder<RtpSenderChain::Feed>(holder);
    feed.channel.post([owner = feed.owner] { emit owner->mediaArrived(); });
    return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn onEncodedFrame(GstPad *, GstPadProbeInfo *, gpointer holder)
{
    ++fromHolder<RtpSenderChain::Feed>(holder).framesSent;
    return GST_PAD_PROBE_OK;
}

} // namespace

RtpSenderChain::RtpSenderChain(GstElement *pipeline, GstElement *webrtcbin, RtpSendParameters parameters,
                               TrackPtr track, QObject *parent)
    : RtpSender(parent), _parameters(std::move(parameters)), _track(std::move(track)),
      _inputEncoding(_track ? _track->sendEncoding().toUpper() : QString()), _feed(std::make_shared<Feed>(this))
{
    connect(this, &RtpSenderChain::mediaArrived, this, [this] { _mediaArrived = true; });
    build(pipeline, webrtcbin);
    // Encoded tracks send their own filler, if any: a raw one would not pass the chain.
    if (_inputEncoding.isEmpty()) {
        const bool video = _parameters.kind == QLatin1String("video");
        _feed->filler = video ? blackPicture(_parameters.frameSize) : silence(fillerAudioIntervalMs);
        _filler.setInterval(video ? fillerVideoIntervalMs : fillerAudioIntervalMs);
        _filler.setTimerType(Qt::PreciseTimer);
        connect(&_filler, &QTimer::timeout, this, &RtpSenderChain::feedFiller);
        _filler.start();
    }
    replaceTrack(_track);
}

RtpSenderChain::~RtpSenderChain()
{
    stop();
    _feed->channel.close();
    if (_transceiver)
        gst_object_unref(_transceiver);
}

void RtpSenderChain::build(GstElement *pipeline, GstElement *webrtcbin)
{
    const QString description = chainDescription(_parameters, _inputEncoding);
    if (description.isEmpty() || _parameters.payloadType < 0 || _parameters.payloadType > 127 || _parameters.ssrc == 0)
        throw PlatformError(QStringLiteral("NotSupportedError: Cannot send %1%2 as \"%3\" (payload type %4, SSRC %5)")
                                .arg(_inputEncoding.isEmpty() ? QString() : _inputEncoding + QLatin1Char(' '),
                                     _parameters.kind, _parameters.encodingName)
                                .arg(_parameters.payloadType)
                                .arg(_parameters.ssrc));
    const Parsed parsed = parseBin(description);
    if (!parsed.element)
        throw PlatformError(QStringLiteral("NotSupportedError: Cannot encode \"%1\" (%2)")
                                .arg(_parameters.encodingName, parsed.why()));
    GstElement *chain = parsed.element.get(); // the pipeline keeps it alive once added
    gst_element_set_name(chain, qPrintable(QStringLiteral("send-%1-%2").arg(_parameters.kind).arg(_parameters.ssrc)));
    _feed->source = gst_bin_get_by_name(GST_BIN(chain), "source");
    {
        const ElementPtr encoder(gst_bin_get_by_name(GST_BIN(chain), "encoder"));
        _encoder = encoder.get(); // the pipeline keeps it alive
        // Every payloader takes one encoded frame per buffer, whether encoded here or
        // by the track.
        const ElementPtr payloader(gst_bin_get_by_name(GST_BIN(chain), "payloader"));
        const PadPtr encoded(payloader ? gst_element_get_static_pad(payloader.get(), "sink") : nullptr);
        if (encoded)
            gst_pad_add_probe(encoded.get(), GST_PAD_PROBE_TYPE_BUFFER, onEncodedFrame, newSharedHolder(_feed),
                              deleteSharedHolder<Feed>);
    }
    gst_bin_add(GST_BIN(pipeline), chain);

    const CapsPtr caps(offeredCaps(_parameters));
    GstPadTemplate *sinkTemplate = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtcbin), "sink_%u");
    const PadPtr sink(gst_element_request_pad(webrtcbin, sinkTemplate, nullptr, caps.get()));
    const PadPtr chainSource(gst_element_get_static_pad(chain, "src"));
    if (!sink || gst_pad_link(chainSource.get(), sink.get()) != GST_PAD_LINK_OK) {
        if (sink)
            gst_element_release_request_pad(webrtcbin, sink.get());
        gst_element_set_state(chain, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), chain);
        throw PlatformError(QStringLiteral("NotSupportedError: webrtcbin refused a %1 sender").arg(_parameters.kind));
    }
    g_object_get(sink.get(), "transceiver", &_transceiver, nullptr);
    if (_transceiver)
        g_object_set(_transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
    gst_pad_add_probe(chainSource.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSegment, newSharedHolder(_feed),
                      deleteSharedHolder<Feed>);
    gst_element_sync_state_with_parent(chain);
}

quint64 RtpSenderChain::framesSent() const
{
    return _feed->framesSent;
}

QString RtpSenderChain::mid() const
{
    if (!_transceiver)
        return {};
    return stringProperty(_transceiver, "mid");
}

void RtpSenderChain::replaceTrack(TrackPtr track)
{
    if (track && track->sendEncoding().toUpper() != _inputEncoding)
        throw PlatformError(QStringLiteral("NotSupportedError: A sender of %1 cannot take %2 %3")
                                .arg(_inputEncoding.isEmpty() ? QStringLiteral("raw media") : _inputEncoding,
                                     track->sendEncoding().isEmpty() ? QStringLiteral("raw") : track->sendEncoding(),
                                     track->kind()));
    _subscription.reset();
    _track = std::move(track);
    if (_feed->stopped)
        return;
    const std::shared_ptr<SampleFanout> samples =
        _track ? _track->layerSendSamples(_parameters.scaleResolutionDownBy) : nullptr;
    if (samples) {
        _subscription = samples->subscribe([feed = _feed](const MediaSample &sample) { feed->push(sample.sample); });
    }
    feedFiller();
    // The receivers' next picture is a key frame, whatever the encoder had in mind.
    if (_encoder && _parameters.kind == QLatin1String("video")) {
        const PadPtr encoded(gst_element_get_static_pad(_encoder, "src"));
        gst_pad_send_event(encoded.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    }
}

void RtpSenderChain::feedFiller()
{
    if (!_feed->filler || (_subscription && _track && !_track->isStopped()))
        return;
    _feed->push(_feed->filler.get());
}

void RtpSenderChain::stop()
{
    _feed->stopped = true;
    _subscription.reset();
    _filler.stop();
}

} // namespace corvane::webrtc
