// Renders fake-camera previews into QML VideoOutputs, the way the screens do, and
// prints what it cost: process CPU over the measured window (percent of one core),
// pictures handed to each sink per second, and frames the window swapped per second.
//
//   corvane-preview-bench [--sources N] [--renderers N] [--seconds S] [--headless]
//                         [--tile WxH] [--camview [--masked]]
//   corvane-preview-bench --peer [--seconds S]
// Renderers share the sources round-robin; --renderers 0 measures capture alone, and
// --headless hands the pictures to bare QVideoSinks (no window): the renderers' own
// cost without Qt Quick's drawing. Each renderer is told its view's size in device
// pixels, as CamView does; --tile sizes the views (e.g. 492x307, the pre-join tile)
// instead of splitting the window among them. --camview shows each picture in the
// screens' own tile (CamView: rounded corners, mirrored, cropped to fill) instead of a
// bare VideoOutput; its corners are painted over in the colour behind, as on the
// pre-join screen, or with --masked masked out, as over a backdrop of no one colour.
// --peer measures the same source drawn by glimagesink instead
// (glimagesink_peer.h), in this process, so both CPU figures are read the same way.

#include "bench_support.h"
#include "glimagesink_peer.h"

#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/video_renderer.h"

#include <QColor>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVideoSink>

#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace corvane::webrtc;

namespace {

using corvane::bench::cpuSeconds;
using corvane::bench::runFor;

struct Measured {
    double wall = 0; // seconds
    double cpu = 0;  // percent of one core
};

// Two seconds to settle (first pictures, window set-up), then `reset` zeroes the
// counters and the process's CPU is read over `seconds`.
Measured measure(int seconds, const std::function<void()> &reset)
{
    runFor(2000);
    reset();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runFor(seconds * 1000);
    Measured measured;
    measured.wall = double(clock.elapsed()) / 1000.0;
    measured.cpu = (cpuSeconds() - cpuBefore) / measured.wall * 100.0;
    return measured;
}

int measurePeer(int seconds)
{
    GstElement *pipeline = glimagesinkPeer();
    if (!pipeline)
        return 1;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    std::atomic<int> pictures{0};
    gst_pad_add_probe(
        sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer counter) {
            ++*static_cast<std::atomic<int> *>(counter);
            return GST_PAD_PROBE_OK;
        },
        &pictures, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const Measured measured = measure(seconds, [&pictures] { pictures = 0; });
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sinkPad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    // glimagesink swaps its window once per picture.
    const double fps = pictures / measured.wall;
    std::printf("sources=1 renderers=1 cpu=%.1f%% sink_fps_min=%.1f sink_fps_mean=%.1f window_fps=%.1f\n", measured.cpu,
                fps, fps, fps);
    return 0;
}

const char *const gridQml = R"(
import QtQuick
import QtMultimedia
Window {
    id: window
    property int count: 1
    property size tile
    width: 1280; height: 720; visible: true; color: "black"
    function sinkAt(i) { return outputs.itemAt(i).videoSink }
    function deviceSizeAt(i) {
        const item = outputs.itemAt(i)
        return Qt.size(item.width * Screen.devicePixelRatio, item.height * Screen.devicePixelRatio)
    }
    Grid {
        anchors.fill: parent
        columns: Math.ceil(Math.sqrt(window.count))
        Repeater {
            id: outputs
            model: window.count
            VideoOutput {
                width: window.tile.width > 0 ? window.tile.width : window.width / Math.ceil(Math.sqrt(window.count))
                height: window.tile.height > 0 ? window.tile.height : window.height / Math.ceil(Math.sqrt(window.count))
                fillMode: VideoOutput.PreserveAspectFit
            }
        }
    }
}
)";

// The pre-join screen's preview tile, as PreJoinPreviewPanel sets it up.
const char *const camViewQml = R"(
import QtQuick
import Corvane
Window {
    id: window
    property int count: 1
    property size tile
    // Transparent: corners masked out, as over a backdrop of no single colour.
    property color cornerColor: "#161B25"
    width: 1280; height: 720; visible: true; color: "black"
    function tileAt(i) { return tiles.itemAt(i) }
    Grid {
        anchors.fill: parent
        columns: Math.ceil(Math.sqrt(window.count))
        Repeater {
            id: tiles
            model: window.count
            CamView {
                width: window.tile.width > 0 ? window.tile.width : window.width / Math.ceil(Math.sqrt(window.count))
                height: window.tile.height > 0 ? window.tile.height : window.height / Math.ceil(Math.sqrt(window.count))
                videoEnabled: true
                mirror: true
                objectFit: VideoFit.Cover
                borderRadius: 24
                cornerColor: window.cornerColor
            }
        }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("sources"), QStringLiteral("fake cameras"), QStringLiteral("n"), QStringLiteral("1")});
    options.addOption({QStringLiteral("renderers"), QStringLiteral("previews"), QStringLiteral("n"), QStringLiteral("1")});
    options.addOption({QStringLiteral("seconds"), QStringLiteral("measured time"), QStringLiteral("s"), QStringLiteral("10")});
    options.addOption({QStringLiteral("headless"), QStringLiteral("sinks without a window")});
    options.addOption({QStringLiteral("tile"), QStringLiteral("size of every view"), QStringLiteral("WxH")});
    options.addOption({QStringLiteral("camview"), QStringLiteral("the screens' own tiles instead of bare VideoOutputs")});
    options.addOption({QStringLiteral("masked"), QStringLiteral("with --camview: corners masked out instead of painted over")});
    options.addOption({QStringLiteral("peer"), QStringLiteral("glimagesink on the same source instead of our path")});
    options.process(app);
    const bool headless = options.isSet(QStringLiteral("headless"));
    const bool camView = options.isSet(QStringLiteral("camview"));
    const int sources = std::max(1, options.value(QStringLiteral("sources")).toInt());
    const int renderers = std::max(0, options.value(QStringLiteral("renderers")).toInt());
    const int seconds = std::max(1, options.value(QStringLiteral("seconds")).toInt());
    const QStringList tileSides = options.value(QStringLiteral("tile")).split(QLatin1Char('x'));
    const QSize tile = tileSides.size() == 2 ? QSize(tileSides[0].toInt(), tileSides[1].toInt()) : QSize();
    if (const RuntimeReport &runtime = initialize(); !runtime.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(runtime.problem));
        return 1;
    }
    if (options.isSet(QStringLiteral("peer")))
        return measurePeer(seconds);

    MediaDevices devices(FakeMedia::Working);
    std::vector<StreamPtr> streams;
    QString failure;
    auto capture = [&]() -> QCoro::Task<> {
        for (int i = 0; i < sources; ++i) {
            try {
                const QJsonObject constraints{{QStringLiteral("video"), true}};
                QCoro::Task<StreamPtr> capturing = devices.getUserMedia(constraints);
                streams.push_back(co_await std::move(capturing));
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
        }
    };
    QCoro::Task<> capturing = capture();
    while (failure.isEmpty() && int(streams.size()) < sources)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "capture failed: %s\n", qPrintable(failure));
        return 1;
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    std::unique_ptr<QObject> window;
    std::vector<std::unique_ptr<VideoRenderer>> shown;
    std::vector<std::unique_ptr<QVideoSink>> bareSinks;
    std::vector<int> pictures(std::size_t(renderers), 0);
    int swaps = 0;
    if (renderers > 0 && !headless) {
        QQmlComponent component(&engine);
        component.setData(camView ? camViewQml : gridQml, QUrl());
        QVariantMap properties{{QStringLiteral("count"), renderers},
                               {QStringLiteral("tile"), tile.isValid() ? tile : QSize(0, 0)}};
        if (camView && options.isSet(QStringLiteral("masked")))
            properties.insert(QStringLiteral("cornerColor"), QColor(Qt::transparent));
        window.reset(component.createWithInitialProperties(properties));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        QObject::connect(qobject_cast<QQuickWindow *>(window.get()), &QQuickWindow::frameSwapped, [&swaps] { ++swaps; });
    }
    for (int i = 0; i < renderers; ++i) {
        auto renderer = std::make_unique<VideoRenderer>();
        QCoro::Task<> initializing = renderer->initialize();
        renderer->setSourceStream(streams[std::size_t(i % sources)]);
        if (headless) {
            bareSinks.push_back(std::make_unique<QVideoSink>());
            renderer->setVideoSink(bareSinks.back().get());
            renderer->setTargetSize(tile);
        } else if (camView) {
            // The tile hands its sink and its shown size to the renderer itself.
            QVariant tileValue;
            QMetaObject::invokeMethod(window.get(), "tileAt", Q_RETURN_ARG(QVariant, tileValue), Q_ARG(QVariant, i));
            tileValue.value<QObject *>()->setProperty("renderer", QVariant::fromValue(renderer.get()));
        } else {
            QVariant sinkValue;
            QMetaObject::invokeMethod(window.get(), "sinkAt", Q_RETURN_ARG(QVariant, sinkValue), Q_ARG(QVariant, i));
            renderer->setVideoSink(sinkValue.value<QVideoSink *>());
            QVariant sizeValue;
            QMetaObject::invokeMethod(window.get(), "deviceSizeAt", Q_RETURN_ARG(QVariant, sizeValue), Q_ARG(QVariant, i));
            renderer->setTargetSize(sizeValue.toSizeF().toSize());
        }
        shown.push_back(std::move(renderer));
    }

    // A CamView hands its sink to the renderer once it is laid out: count from then on.
    bool sinkless = false;
    const Measured measured = measure(seconds, [&] {
        for (int i = 0; i < renderers; ++i) {
            QVideoSink *sink = shown[std::size_t(i)]->videoSink();
            sinkless = sinkless || !sink;
            if (sink)
                QObject::connect(sink, &QVideoSink::videoFrameChanged, [&pictures, i] { ++pictures[std::size_t(i)]; });
        }
        std::fill(pictures.begin(), pictures.end(), 0);
        swaps = 0;
    });
    if (sinkless) {
        std::fprintf(stderr, "a renderer had no sink to draw into\n");
        return 1;
    }
    const double wall = measured.wall;
    const double cpu = measured.cpu;

    double minimum = 0;
    double mean = 0;
    if (!pictures.empty()) {
        minimum = *std::min_element(pictures.begin(), pictures.end()) / wall;
        for (int count : pictures)
            mean += count / wall;
        mean /= double(pictures.size());
    }
    std::printf("sources=%d renderers=%d cpu=%.1f%% sink_fps_min=%.1f sink_fps_mean=%.1f window_fps=%.1f\n", sources,
                renderers, cpu, minimum, mean, swaps / wall);
    for (auto &renderer : shown)
        renderer->dispose();
    return 0;
}
