// Capture-to-screen latency of the 720p30 fake camera: from a picture leaving the
// capture pipeline to the window swap that first shows it. Prints the median and the
// 95th percentile in milliseconds.
//
//   corvane-latency-bench [--frames N] [--tile WxH]    our path
//   corvane-latency-bench [--frames N] --peer          glimagesink on the same source
//
// Our path: the track's preview appsink hands the picture to its subscribers (the
// clock starts there), the renderer copies it into a QML VideoOutput, and the clock
// stops at the QQuickWindow::frameSwapped that follows the first scene-graph sync
// holding that picture (the frame's start time names it). The VideoOutput fills a
// 1280x720 window, or is --tile large in it (492x307: the pre-join tile).
// The peer: the same source elements drawn by glimagesink in its own 1280x720 window;
// the clock starts when a picture is pushed into the sink and stops when that push
// returns, which glimagesink only lets happen once the picture is swapped to the window.

#include "glimagesink_peer.h"

#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/media_sample.h"
#include "platform/webrtc/video_renderer.h"

#include <gst/gst.h>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using namespace corvane::webrtc;

namespace {

using Clock = std::chrono::steady_clock;

// Latencies in milliseconds, written by streaming or render threads.
struct Latencies {
    std::mutex mutex;
    std::vector<double> values;

    void add(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard lock(mutex);
        values.push_back(std::chrono::duration<double, std::milli>(to - from).count());
    }
    size_t size()
    {
        std::lock_guard lock(mutex);
        return values.size();
    }
};

// Runs the event loop until `wanted` latencies are in, or the time is up.
bool collect(Latencies &latencies, size_t wanted, std::chrono::seconds limit)
{
    const Clock::time_point end = Clock::now() + limit;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (latencies.size() >= wanted || Clock::now() > end)
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    return latencies.size() >= wanted;
}

void report(const char *what, Latencies &latencies, size_t skipped)
{
    std::vector<double> values;
    {
        std::lock_guard lock(latencies.mutex);
        values.assign(latencies.values.begin() + std::ptrdiff_t(skipped), latencies.values.end());
    }
    std::sort(values.begin(), values.end());
    const auto at = [&values](double fraction) { return values[std::min(values.size() - 1, size_t(fraction * values.size()))]; };
    std::printf("%s frames=%zu median_ms=%.1f p95_ms=%.1f\n", what, values.size(), at(0.5), at(0.95));
}

const char *const windowQml = R"(
import QtQuick
import QtMultimedia
Window {
    property size tile
    width: 1280; height: 720; visible: true; color: "black"
    property alias sink: output.videoSink
    VideoOutput {
        id: output
        width: tile.width > 0 ? tile.width : parent.width
        height: tile.height > 0 ? tile.height : parent.height
        fillMode: VideoOutput.PreserveAspectFit
    }
}
)";

int measureOurs(size_t frames, size_t skipped, QSize tile)
{
    MediaDevices devices(FakeMedia::Working);
    StreamPtr stream;
    QString failure;
    auto capture = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<StreamPtr> capturing = devices.getUserMedia(QJsonObject{{QStringLiteral("video"), true}});
            stream = co_await std::move(capturing);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
    };
    QCoro::Task<> capturing = capture();
    while (!stream && failure.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!stream) {
        std::fprintf(stderr, "capture failed: %s\n", qPrintable(failure));
        return 1;
    }

    // When each picture left the pipeline, by its time. Subscribed before the renderer,
    // so the stamp is taken before the renderer's copy.
    struct Departures {
        std::mutex mutex;
        std::map<qint64, Clock::time_point> byTime;
    };
    auto departures = std::make_shared<Departures>();
    const SampleFanout::Subscription watch =
        stream->videoTracks().first()->previewSamples()->subscribe([departures](const MediaSample &sample) {
            const Clock::time_point now = Clock::now();
            const GstBuffer *buffer = gst_sample_get_buffer(sample.sample);
            if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
                return;
            std::lock_guard lock(departures->mutex);
            departures->byTime[qint64(GST_BUFFER_PTS(buffer) / GST_USECOND)] = now;
            if (departures->byTime.size() > 120)
                departures->byTime.erase(departures->byTime.begin());
        });

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(windowQml, QUrl());
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{QStringLiteral("tile"), tile.isValid() ? tile : QSize(0, 0)}}));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto *sink = root->property("sink").value<QVideoSink *>();
    VideoRenderer renderer;
    QCoro::Task<> initializing = renderer.initialize();
    renderer.setVideoSink(sink);
    renderer.setTargetSize((tile.isValid() ? QSizeF(tile) : QSizeF(window->size())).toSize() * window->devicePixelRatio());
    renderer.setSourceStream(stream);

    // Both run on the render thread (or the main thread with the basic render loop);
    // the main thread waits while the scene graph syncs, so the sink holds still.
    Latencies latencies;
    qint64 synced = -1;
    qint64 shown = -1;
    QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window, [&] { synced = sink->videoFrame().startTime(); },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            const Clock::time_point now = Clock::now();
            if (synced < 0 || synced == shown)
                return;
            shown = synced;
            std::lock_guard lock(departures->mutex);
            const auto departed = departures->byTime.find(shown);
            if (departed != departures->byTime.end())
                latencies.add(departed->second, now);
        },
        Qt::DirectConnection);

    const bool complete = collect(latencies, frames + skipped, std::chrono::seconds(10 + frames / 10));
    renderer.dispose();
    if (!complete) {
        std::fprintf(stderr, "only %zu pictures were shown\n", latencies.size());
        return 1;
    }
    report(tile.isValid() ? "ours-tile" : "ours", latencies, skipped);
    return 0;
}

int measurePeer(size_t frames, size_t skipped)
{
    GstElement *pipeline = glimagesinkPeer();
    if (!pipeline)
        return 1;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    GstPad *feed = gst_pad_get_peer(sinkPad);

    struct Pushes {
        Latencies latencies;
        Clock::time_point pushed;
        bool pending = false;
    } pushes;
    // Both probes run on the one streaming thread that pushes into the sink: the buffer
    // probe as a picture goes in, the idle probe once the push has returned.
    gst_pad_add_probe(
        feed, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            auto *state = static_cast<Pushes *>(data);
            state->pushed = Clock::now();
            state->pending = true;
            return GST_PAD_PROBE_OK;
        },
        &pushes, nullptr);
    gst_pad_add_probe(
        feed, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            auto *state = static_cast<Pushes *>(data);
            if (std::exchange(state->pending, false))
                state->latencies.add(state->pushed, Clock::now());
            return GST_PAD_PROBE_OK;
        },
        &pushes, nullptr);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const bool complete = collect(pushes.latencies, frames + skipped, std::chrono::seconds(10 + frames / 10));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(feed);
    gst_object_unref(sinkPad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (!complete) {
        std::fprintf(stderr, "glimagesink showed only %zu pictures\n", pushes.latencies.size());
        return 1;
    }
    report("glimagesink", pushes.latencies, skipped);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("frames"), QStringLiteral("pictures measured"), QStringLiteral("n"), QStringLiteral("300")});
    options.addOption({QStringLiteral("tile"), QStringLiteral("size of the view in the window"), QStringLiteral("WxH")});
    options.addOption({QStringLiteral("peer"), QStringLiteral("glimagesink instead of our path")});
    options.process(app);
    const size_t frames = size_t(std::max(10, options.value(QStringLiteral("frames")).toInt()));
    const QStringList tileSides = options.value(QStringLiteral("tile")).split(QLatin1Char('x'));
    const QSize tile = tileSides.size() == 2 ? QSize(tileSides[0].toInt(), tileSides[1].toInt()) : QSize();
    // The first second goes to start-up: window mapping, first uploads, caches.
    constexpr size_t skipped = 30;
    if (const RuntimeReport &runtime = initialize(); !runtime.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(runtime.problem));
        return 1;
    }
    return options.isSet(QStringLiteral("peer")) ? measurePeer(frames, skipped) : measureOurs(frames, skipped, tile);
}
