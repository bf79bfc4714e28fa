#include "platform/webrtc/replayed_track.h"

#include "platform/async/errors.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/main_thread_channel.h"
#include "platform/webrtc/media_sample.h"

#include <gst/app/gstappsink.h>

#include <QSize>
#include <QUuid>

#include <algorithm>

namespace corvane::webrtc {

namespace {

using Picture = ReplayedVideoTrack::Picture;
using SamplePtr = ReplayedVideoTrack::SamplePtr;

// 40 pictures: the fake camera's colour bars, moving 32 pixels a picture, are back
// where they started, so the loop has no visible seam at 1280 pixels wide.
constexpr int loopPictures = 40;
constexpr int keyFrameDistance = 30;
constexpr int defaultFrameRate = 30;
// About what the live sender gives a 720p30 camera.
constexpr int loopBitrate = 1400000;

QString encoderTail()
{
    // The fastest setting: a peer encodes its loop while it joins, often on a machine
    // busy with many others (about 0.3 s of one core for 720p).
    return QStringLiteral("videoconvert ! video/x-raw,format=I420"
                          " ! vp8enc deadline=1 cpu-used=16 end-usage=cbr lag-in-frames=0 threads=1"
                          " error-resilient=default keyframe-max-dist=%1 target-bitrate=%2"
                          " ! appsink name=sink sync=false max-buffers=0 enable-last-sample=false")
        .arg(keyFrameDistance)
        .arg(loopBitrate);
}

// Runs `description` on the calling thread until it has given `count` pictures, ended
// or failed (the returned text); stops early when asked to.
QString encodePictures(const QString &description, int count, const std::stop_token &stop,
                       std::vector<Picture> &pictures)
{
    Parsed parsed = parsePipeline(description);
    if (!parsed.element)
        return captureErrorText(QStringLiteral("video"), parsed.error.get(), {});
    const ElementPtr pipeline = std::move(parsed.element);
    const ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    QString failure;
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    while (int(pictures.size()) < count && !stop.stop_requested() && failure.isEmpty()) {
        if (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), GST_SECOND / 10)) {
            const bool keyFrame = !GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample), GST_BUFFER_FLAG_DELTA_UNIT);
            pictures.push_back({SamplePtr(sample, [](GstSample *s) { gst_sample_unref(s); }), keyFrame});
        } else if (gst_app_sink_is_eos(GST_APP_SINK(sink.get()))) {
            break;
        }
        failure = takeBusError(pipeline.get(), QStringLiteral("video"));
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return failure;
}

QSize sizeOf(const SamplePtr &sample)
{
    return pictureSize(gst_sample_get_caps(sample.get()));
}

// The loop of `source` (then `scale`, when given) and its black picture.
QString encodeLoop(const CaptureSource &source, const QString &scale, const std::stop_token &stop,
                   ReplayedVideoTrack::Loop &loop)
{
    const QString caps = source.sourceCaps.isEmpty() ? QString() : QStringLiteral(" ! ") + source.sourceCaps;
    const QString tail = source.tail.isEmpty() ? QString() : QStringLiteral(" ! ") + source.tail;
    const QString scaled = scale.isEmpty() ? QString() : QStringLiteral(" ! ") + scale;
    QString failure = encodePictures(
        QStringLiteral("%1%2%3%4 ! %5").arg(source.description, caps, tail, scaled, encoderTail()), loopPictures,
        stop, loop.pictures);
    if (failure.isEmpty()) {
        std::vector<Picture> black;
        failure = encodePictures(
            QStringLiteral("videotestsrc pattern=black num-buffers=1%1%2 ! %3").arg(caps, scaled, encoderTail()), 1,
            stop, black);
        if (!black.empty())
            loop.black = black.front().sample;
    }
    if (failure.isEmpty() && !stop.stop_requested()
        && (loop.pictures.empty() || !loop.pictures.front().keyFrame || !loop.black))
        failure = QStringLiteral("NotReadableError: The video source gave no pictures to replay");
    return failure;
}

ReplayedVideoTrack::Encoded encodeLoops(const CaptureSource &source, const std::stop_token &stop)
{
    ReplayedVideoTrack::Encoded encoded;
    encoded.failure = encodeLoop(source, {}, stop, encoded.full);
    if (!encoded.failure.isEmpty() || stop.stop_requested())
        return encoded;
    // The source runs the same way twice, and the encoder places its key frames by
    // count alone: both loops have them at the same pictures.
    const QSize small = layerFrameSize(sizeOf(encoded.full.pictures.front().sample), smallLayerScale);
    const QString scale =
        QStringLiteral("videoscale add-borders=false ! video/x-raw,width=%1,height=%2,pixel-aspect-ratio=1/1")
            .arg(std::max(2, small.width()))
            .arg(std::max(2, small.height()));
    encoded.failure = encodeLoop(source, scale, stop, encoded.small);
    return encoded;
}

int frameRateOf(const SamplePtr &sample)
{
    const GstStructure *structure = firstStructure(gst_sample_get_caps(sample.get()));
    int numerator = 0;
    int denominator = 0;
    if (structure && gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) && numerator > 0
        && denominator > 0)
        return std::clamp(numerator / denominator, 1, 120);
    return defaultFrameRate;
}

} // namespace

struct ReplayedVideoTrack::Core {
    explicit Core(ReplayedVideoTrack *owner) : owner(owner), channel(owner) {}
    ReplayedVideoTrack *const owner; // only for calls posted through channel
    MainThreadChannel channel;
};

std::shared_ptr<ReplayedVideoTrack> ReplayedVideoTrack::create(CaptureSource source)
{
    return std::shared_ptr<ReplayedVideoTrack>(new ReplayedVideoTrack(std::move(source)));
}

ReplayedVideoTrack::ReplayedVideoTrack(CaptureSource source)
    : _id(QUuid::createUuid().toString(QUuid::WithoutBraces)), _source(std::move(source)),
      _core(std::make_shared<Core>(this))
{
    _clock.setTimerType(Qt::PreciseTimer);
    connect(&_clock, &QTimer::timeout, this, &ReplayedVideoTrack::sendNext);
}

ReplayedVideoTrack::~ReplayedVideoTrack()
{
    _core->channel.close();
    // _encoder's destructor asks the encoding thread to stop and waits for it.
}

QCoro::Task<> ReplayedVideoTrack::start(std::chrono::milliseconds limit)
{
    OnceResult<bool> started = _started;
    if (_stopped || started.isCompleted() || _encoder.joinable())
        throw PlatformError(QStringLiteral("InvalidStateError: The track was already started"));
    _encoder = std::jthread([core = _core, source = _source](std::stop_token stop) {
        Encoded encoded = encodeLoops(source, stop);
        core->channel.post([owner = core->owner, encoded] { owner->onEncoded(encoded); });
    });
    QTimer::singleShot(limit, this, [this] {
        if (!_started.isCompleted())
            shutdown(QStringLiteral("NotReadableError: Timeout starting video source"));
    });
    co_await started;
}

void ReplayedVideoTrack::onEncoded(Encoded encoded)
{
    if (_stopped)
        return;
    if (!encoded.failure.isEmpty()) {
        shutdown(encoded.failure);
        return;
    }
    _full.loop = std::move(encoded.full);
    _small.loop = std::move(encoded.small);
    _frameRate = frameRateOf(_full.loop.pictures.front().sample);
    _clock.setInterval(1000 / _frameRate);
    _clock.start();
    sendNext();
    _started.complete(true);
}

void ReplayedVideoTrack::sendNext()
{
    if (!_enabled) {
        // Once a second, as a sender does without a picture.
        if (_ticksWhileDisabled++ % _frameRate == 0) {
            for (const Layer *layer : {&_full, &_small})
                layer->send->deliver(MediaSample{layer->loop.black.get()});
        }
        return;
    }
    for (const Layer *layer : {&_full, &_small})
        layer->send->deliver(MediaSample{layer->loop.pictures[_next].sample.get()});
    _next = (_next + 1) % _full.loop.pictures.size();
}

std::shared_ptr<SampleFanout> ReplayedVideoTrack::layerSendSamples(int scaleDownBy) const
{
    return scaleDownBy == 1 ? _full.send : scaleDownBy == smallLayerScale ? _small.send : nullptr;
}

void ReplayedVideoTrack::setEnabled(bool enabled)
{
    if (_enabled == enabled)
        return;
    _enabled = enabled;
    _ticksWhileDisabled = 0;
    // Receivers decoded black since; the loop's next delta frame would refer to a
    // picture they no longer have.
    const std::vector<Picture> &pictures = _full.loop.pictures;
    if (enabled && !pictures.empty()) {
        while (!pictures[_next].keyFrame)
            _next = (_next + 1) % pictures.size();
    }
    emit enabledChanged();
}

QJsonObject ReplayedVideoTrack::settings() const
{
    QJsonObject settings = _source.settings;
    settings.insert(QStringLiteral("deviceId"), _source.deviceId);
    if (_full.loop.pictures.empty())
        return settings;
    const QSize size = sizeOf(_full.loop.pictures.front().sample);
    if (size.height() > 0) {
        settings.insert(QStringLiteral("width"), size.width());
        settings.insert(QStringLiteral("height"), size.height());
        settings.insert(QStringLiteral("aspectRatio"), double(size.width()) / double(size.height()));
    }
    settings.insert(QStringLiteral("frameRate"), _frameRate);
    return settings;
}

QCoro::Task<> ReplayedVideoTrack::stop()
{
    shutdown(QStringLiteral("AbortError: The track was stopped before it started"));
    co_return;
}

void ReplayedVideoTrack::shutdown(const QString &reason)
{
    _stopped = true;
    _clock.stop();
    _encoder.request_stop();
    // A start still under way ends with the reason; a finished one is not touched.
    _started.fail(PlatformError(reason));
}

} // namespace corvane::webrtc
