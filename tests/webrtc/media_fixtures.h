#pragma once

#include "platform/webrtc/captured_track.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/media_sample.h"
#include "support/run_task.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QJsonDocument>
#include <QSize>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane::test {

using SamplePtr = std::shared_ptr<GstSample>;

inline SamplePtr keep(GstSample *sample)
{
    return SamplePtr(gst_sample_ref(sample), [](GstSample *s) { gst_sample_unref(s); });
}

// Counts what one branch of a track delivers, and how much of it passes a test run on
// the streaming thread; the main thread reads the counts.
class SampleWatch {
public:
    using Test = std::function<bool(GstSample *)>;

    explicit SampleWatch(const std::shared_ptr<webrtc::SampleFanout> &fanout, Test test = {})
        : _state(std::make_shared<State>())
    {
        _state->test = std::move(test);
        _subscription = fanout->subscribe([state = _state](const webrtc::MediaSample &sample) {
            const bool passed = state->test && state->test(sample.sample);
            std::lock_guard lock(state->mutex);
            ++state->total;
            state->passed += passed ? 1 : 0;
            state->last = keep(sample.sample);
        });
    }

    int total() const
    {
        std::lock_guard lock(_state->mutex);
        return _state->total;
    }
    int passed() const
    {
        std::lock_guard lock(_state->mutex);
        return _state->passed;
    }
    SamplePtr last() const
    {
        std::lock_guard lock(_state->mutex);
        return _state->last;
    }
    void restart()
    {
        std::lock_guard lock(_state->mutex);
        _state->total = 0;
        _state->passed = 0;
    }
    void stop() { _subscription.reset(); }

private:
    struct State {
        std::mutex mutex;
        Test test;
        int total = 0;
        int passed = 0;
        SamplePtr last;
    };
    std::shared_ptr<State> _state;
    webrtc::SampleFanout::Subscription _subscription;
};

// Y, U and V of red, green, blue and yellow in BT.601 video range: the quadrants of
// quadrantPicture, left to right and top to bottom. Each plane has four values of its
// own, and no two planes share them, so a row read from the wrong place or one plane
// taken for another shows.
inline constexpr std::array<std::array<int, 3>, 4> quadrantYuv{
    {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}}};

// An I420 picture of the four quadrants, with GStreamer's own strides; quadrant 0 is
// the top left, 3 the bottom right, and a picture one row tall is all bottom.
inline SamplePtr quadrantPicture(QSize size)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(size.width()), guint(size.height()));
    gst_video_colorimetry_from_string(&info.colorimetry, GST_VIDEO_COLORIMETRY_BT601);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane);
        const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
        for (int y = 0; y < height; ++y) {
            auto *row = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane))
                + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            for (int x = 0; x < width; ++x) {
                const int quadrant = (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
                row[x] = guint8(quadrantYuv[size_t(quadrant)][size_t(plane)]);
            }
        }
    }
    gst_video_frame_unmap(&frame);
    GstCaps *caps = gst_video_info_to_caps(&info);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return SamplePtr(sample, gst_sample_unref);
}

inline QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Runs a task that gives nothing: its failure text, empty when it succeeded.
inline QString finish(QCoro::Task<> task)
{
    auto body = [&]() -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    };
    const Outcome<bool> outcome = runTask(body());
    return outcome.timedOut ? QStringLiteral("timed out") : outcome.failure;
}

// A track of our own source, started: the same path a device takes.
template<class Track = webrtc::CapturedTrack>
std::shared_ptr<Track> startTrack(webrtc::CaptureSource source, QString *failure)
{
    std::shared_ptr<Track> track;
    auto body = [&]() -> QCoro::Task<bool> {
        track = Track::create(std::move(source));
        QCoro::Task<> starting = track->start(std::chrono::seconds(10));
        co_await std::move(starting);
        co_return true;
    };
    const Outcome<bool> outcome = runTask(body());
    if (failure)
        *failure = outcome.timedOut ? QStringLiteral("timed out") : outcome.failure;
    return outcome.value ? track : nullptr;
}

inline webrtc::CaptureSource testVideoSource(const QString &caps, const QString &pattern = QStringLiteral("smpte"))
{
    webrtc::CaptureSource source;
    source.kind = QStringLiteral("video");
    source.deviceId = QStringLiteral("test-pattern");
    source.description = QStringLiteral("videotestsrc is-live=true pattern=%1").arg(pattern);
    source.sourceCaps = caps;
    return source;
}

} // namespace corvane::test
