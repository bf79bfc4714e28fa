#include "platform/webrtc/received_track.h"

#include "platform/async/errors.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/media_sample.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <atomic>
#include <mutex>

namespace corvane::webrtc {

// What the chain's streaming thread shares with the track; it outlives the track for
// as long as the appsink can still call in.
struct ReceivedTrack::Core {
    explicit Core(bool video) : video(video) {}
    ~Core() { setAudioSource(nullptr); }

    const bool video;
    const std::shared_ptr<SampleFanout> preview = std::make_shared<SampleFanout>();
    std::atomic<bool> enabled{true};
    std::atomic<bool> live{true};
    std::atomic<quint64> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};

    // The AudioOutput input decoded sound goes to; null when there is none.
    std::mutex audioMutex;
    GstElement *audioSource = nullptr;

    void setAudioSource(GstElement *source)
    {
        GstElement *old = nullptr;
        {
            std::lock_guard lock(audioMutex);
            old = std::exchange(audioSource, source ? static_cast<GstElement *>(gst_object_ref(source)) : nullptr);
        }
        if (old)
            gst_object_unref(old);
    }

    void play(GstBuffer *buffer)
    {
        GstElement *source = nullptr;
        {
            std::lock_guard lock(audioMutex);
            if (audioSource)
                source = static_cast<GstElement *>(gst_object_ref(audioSource));
        }
        if (!source)
            return;
        // The output stamps it on its own clock.
        GstBuffer *copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        gst_app_src_push_buffer(GST_APP_SRC(source), copy);
        gst_object_unref(source);
    }
};

namespace {

using Core = ReceivedTrack::Core;

// Decoders never give up on a damaged stream (a lost key frame is asked for again);
// depayloaders ask for a key frame when they miss one and hold pictures until then.
QString decoderFor(const QString &encodingName)
{
    if (encodingName == QLatin1String("VP8"))
        return QStringLiteral("rtpvp8depay request-keyframe=true wait-for-keyframe=true"
                              " ! vp8dec threads=1 max-errors=-1");
    if (encodingName == QLatin1String("H264"))
        return QStringLiteral("rtph264depay request-keyframe=true wait-for-keyframe=true ! h264parse"
                              " ! avdec_h264 max-threads=1 max-errors=-1");
    if (encodingName == QLatin1String("OPUS"))
        return QStringLiteral("rtpopusdepay ! opusdec plc=true use-inband-fec=true max-errors=-1");
    return {};
}

GstFlowReturn onDecoded(GstAppSink *sink, gpointer holder)
{
    Core &core = fromHolder<Core>(holder);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    if (core.video) {
        ++core.frames;
        if (const QSize size = pictureSize(gst_sample_get_caps(sample)); size.isValid()) {
            core.width = size.width();
            core.height = size.height();
        }
    }
    if (core.live && core.enabled) {
        core.preview->deliver(MediaSample{sample, 0});
        if (!core.video)
            core.play(gst_sample_get_buffer(sample));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

ReceivedTrack::ReceivedTrack(QString id, QString kind)
    : _id(std::move(id)), _kind(std::move(kind)), _core(std::make_shared<Core>(_kind == QLatin1String("video")))
{
}

ReceivedTrack::~ReceivedTrack()
{
    _core->live = false;
    removeChain();
}

bool ReceivedTrack::enabled() const
{
    return _core->enabled;
}

void ReceivedTrack::setEnabled(bool enabled)
{
    if (_core->enabled.exchange(enabled) != enabled)
        emit enabledChanged();
}

QJsonObject ReceivedTrack::settings() const
{
    QJsonObject settings;
    if (_core->video && _core->width > 0) {
        settings.insert(QStringLiteral("width"), _core->width.load());
        settings.insert(QStringLiteral("height"), _core->height.load());
    }
    return settings;
}

QCoro::Task<> ReceivedTrack::stop()
{
    release(false);
    co_return;
}

std::shared_ptr<SampleFanout> ReceivedTrack::previewSamples() const
{
    return _core->preview;
}

quint64 ReceivedTrack::framesDecoded() const
{
    return _core->frames;
}

int ReceivedTrack::width() const
{
    return _core->width;
}

int ReceivedTrack::height() const
{
    return _core->height;
}

void ReceivedTrack::decode(GstElement *pipeline, GstPad *pad)
{
    if (_stopped || _chain)
        throw PlatformError(QStringLiteral("InvalidStateError: The track %1 cannot take another stream").arg(_id));
    // The first buffer is held: the caps it came after name the codec.
    const CapsPtr caps(gst_pad_get_current_caps(pad));
    const GstStructure *structure = firstStructure(caps.get());
    const QString encodingName =
        structure ? fromUtf8(gst_structure_get_string(structure, "encoding-name")).toUpper() : QString();
    const QString decoder = decoderFor(encodingName);
    if (structure && fromUtf8(gst_structure_get_string(structure, "media")) != _kind)
        throw PlatformError(
            QStringLiteral("NotSupportedError: A %1 track cannot play \"%2\"").arg(_kind, encodingName));
    if (decoder.isEmpty())
        throw PlatformError(QStringLiteral("NotSupportedError: No decoder for \"%1\"").arg(encodingName));
    // The sinks are not asynchronous: the chain joins a running pipeline, and a sink
    // waiting for its first buffer (a sender gone before its first picture got through)
    // would hold the whole pipeline paused, and with it every chain linked after it.
    const QString description =
        _core->video
            ? QStringLiteral("%1 ! videoconvert ! video/x-raw,format=I420"
                             " ! appsink name=sink sync=false async=false max-buffers=1 drop=true"
                             " enable-last-sample=false")
                  .arg(decoder)
            : QStringLiteral("%1 ! audioconvert ! audioresample ! %2"
                             " ! appsink name=sink sync=false async=false enable-last-sample=false")
                  .arg(decoder, QLatin1String(AudioOutput::format));
    const Parsed parsed = parseBin(description);
    if (!parsed.element)
        throw PlatformError(
            QStringLiteral("NotSupportedError: Cannot decode \"%1\" (%2)").arg(encodingName, parsed.why()));
    GstElement *chain = parsed.element.get(); // the pipeline keeps it alive once added
    if (!_core->video)
        _audio = AudioOutput::addInput();

    gst_element_set_name(chain, qPrintable(QStringLiteral("receive-%1").arg(_id)));
    const ElementPtr sink(gst_bin_get_by_name(GST_BIN(chain), "sink"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onDecoded;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, newSharedHolder(_core), deleteSharedHolder<Core>);

    gst_bin_add(GST_BIN(pipeline), chain);
    const PadPtr chainSink(gst_element_get_static_pad(chain, "sink"));
    if (gst_pad_link(pad, chainSink.get()) != GST_PAD_LINK_OK) {
        gst_bin_remove(GST_BIN(pipeline), chain);
        _audio.reset();
        throw PlatformError(
            QStringLiteral("NotSupportedError: The \"%1\" stream does not fit its decoder").arg(encodingName));
    }
    _pipeline = pipeline;
    _pad = pad;
    _chain = chain;
    if (_audio)
        _core->setAudioSource(_audio->source());
    gst_element_sync_state_with_parent(chain);
}

void ReceivedTrack::end(bool keepChain)
{
    if (release(keepChain))
        emit ended();
}

bool ReceivedTrack::release(bool keepChain)
{
    if (_stopped)
        return false;
    _stopped = true;
    _core->live = false;
    if (keepChain)
        forgetChain();
    else
        removeChain();
    // Renderers and meters subscribed with callbacks that own their state: nothing
    // comes any more, so the track need not keep them.
    _core->preview->clear();
    return true;
}

void ReceivedTrack::removeChain()
{
    if (!_chain)
        return;
    // Whatever still arrives is dropped: a src pad left unlinked would stop the
    // connection's whole receive path with "not-linked".
    discardData(_pad);
    const PadPtr chainSink(gst_element_get_static_pad(_chain, "sink"));
    gst_pad_unlink(_pad, chainSink.get());
    // Waits for a buffer still inside the chain, then flushes it.
    gst_element_set_state(_chain, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(_pipeline), _chain);
    forgetChain();
    releaseFreedMemory();
}

void ReceivedTrack::forgetChain()
{
    _core->setAudioSource(nullptr);
    _audio.reset();
    _pipeline = nullptr;
    _pad = nullptr;
    _chain = nullptr;
}

} // namespace corvane::webrtc
