// Renders fake-camera previews into QML VideoOutputs, the way the screens do, and
// prints what it cost: process CPU over the measured window (percent of one core),
// pictures handed to each sink per second, and frames the window swapped per second.
//
//   corvane-preview-bench [--sources N] [--renderers N] [--seconds S] [--headless] [--tile WxH]
// Renderers share the sources round-robin; --renderers 0 measures capture alone, and
// --headless hands the pictures to bare QVideoSinks (no window): the renderers' own
// cost without Qt Quick's drawing. Each renderer is told its view's size in device
// pixels, as CamView does; --tile sizes the views (e.g. 492x307, the pre-join tile)
// instead of splitting the window among them.

#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/video_renderer.h"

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
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvane::webrtc;

namespace {

double cpuSeconds()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which sits in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble(); // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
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
    options.process(app);
    const bool headless = options.isSet(QStringLiteral("headless"));
    const int sources = std::max(1, options.value(QStringLiteral("sources")).toInt());
    const int renderers = std::max(0, options.value(QStringLiteral("renderers")).toInt());
    const int seconds = std::max(1, options.value(QStringLiteral("seconds")).toInt());
    const QStringList tileSides = options.value(QStringLiteral("tile")).split(QLatin1Char('x'));
    const QSize tile = tileSides.size() == 2 ? QSize(tileSides[0].toInt(), tileSides[1].toInt()) : QSize();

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
    std::unique_ptr<QObject> window;
    std::vector<std::unique_ptr<VideoRenderer>> shown;
    std::vector<std::unique_ptr<QVideoSink>> bareSinks;
    std::vector<int> pictures(std::size_t(renderers), 0);
    int swaps = 0;
    if (renderers > 0 && !headless) {
        QQmlComponent component(&engine);
        component.setData(gridQml, QUrl());
        window.reset(component.createWithInitialProperties(
            {{QStringLiteral("count"), renderers}, {QStringLiteral("tile"), tile.isValid() ? tile : QSize(0, 0)}}));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        QObject::connect(qobject_cast<QQuickWindow *>(window.get()), &QQuickWindow::frameSwapped, [&swaps] { ++swaps; });
    }
    for (int i = 0; i < renderers; ++i) {
        QVideoSink *sink = nullptr;
        QSize target = tile;
        if (headless) {
            bareSinks.push_back(std::make_unique<QVideoSink>());
            sink = bareSinks.back().get();
        } else {
            QVariant sinkValue;
            QMetaObject::invokeMethod(window.get(), "sinkAt", Q_RETURN_ARG(QVariant, sinkValue), Q_ARG(QVariant, i));
            sink = sinkValue.value<QVideoSink *>();
            QVariant sizeValue;
            QMetaObject::invokeMethod(window.get(), "deviceSizeAt", Q_RETURN_ARG(QVariant, sizeValue), Q_ARG(QVariant, i));
            target = sizeValue.toSizeF().toSize();
        }
        auto renderer = std::make_unique<VideoRenderer>();
        QCoro::Task<> initializing = renderer->initialize();
        renderer->setVideoSink(sink);
        renderer->setTargetSize(target);
        renderer->setSourceStream(streams[std::size_t(i % sources)]);
        QObject::connect(sink, &QVideoSink::videoFrameChanged, [&pictures, i] { ++pictures[std::size_t(i)]; });
        shown.push_back(std::move(renderer));
    }

    const auto runFor = [](int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Two seconds to settle (first pictures, scene graph set-up), then measure.
    runFor(2000);
    std::fill(pictures.begin(), pictures.end(), 0);
    swaps = 0;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runFor(seconds * 1000);
    const double wall = double(clock.elapsed()) / 1000.0;
    const double cpu = (cpuSeconds() - cpuBefore) / wall * 100.0;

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
