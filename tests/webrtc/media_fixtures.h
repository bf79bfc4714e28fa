#pragma once

#include "platform/webrtc/captured_track.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/media_sample.h"
#include "support/run_task.h"

#include <gst/gst.h>

#include <QJsonDocument>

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
inline std::shared_ptr<webrtc::CapturedTrack> startTrack(webrtc::CaptureSource source, QString *failure)
{
    std::shared_ptr<webrtc::CapturedTrack> track;
    auto body = [&]() -> QCoro::Task<bool> {
        track = webrtc::CapturedTrack::create(std::move(source));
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
