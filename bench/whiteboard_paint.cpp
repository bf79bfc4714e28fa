// The whiteboard painter on a crowded board: a window filled by a WhiteboardPainter over
// thousands of committed strokes, while one local and one remote stroke grow by a point
// every frame and are committed once they are long, as people draw. Prints what a frame
// costs (the interval between swaps, and the painter's own paint), the frames per
// second reached, and what one full redraw of the committed strokes costs: the work the
// painter would do on every frame without its committed layer.
//
//   corvane-whiteboard-bench [--seconds S] [--strokes N] [--stroke-points P] [--render-target image|fbo]
//
// Needs a display (bench/whiteboard.sh runs it under Xvfb). Frames come as fast as the
// window swaps: every swap adds the next points, which asks for the next frame.

#include "bench_support.h"

#include "app/whiteboard_canvas.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSGRendererInterface>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

using namespace corvane;

namespace {

constexpr int settleFrames = 10;
constexpr int settleLimitMs = 60000;
constexpr int redrawRepeats = 5;

const QList<qint64> palette{0xFF111827, 0xFF2563EB, 0xFFDC2626, 0xFF059669, 0xFFF59E0B};

// A walk across the board in small steps, as a hand draws; ids as the meeting screen makes them.
class StrokeMaker {
public:
    explicit StrokeMaker(quint32 seed) : _random(seed) {}

    WhiteboardStroke start(const QString &prefix)
    {
        const bool eraser = _random.bounded(10) == 0;
        const qint64 color = eraser ? 0xFFFFFFFF : palette.at(_random.bounded(int(palette.size())));
        return WhiteboardStroke(prefix + QString::number(++_made), QString(), color, eraser ? 0.022 : 0.0045,
                                {WhiteboardPoint(_random.generateDouble(), _random.generateDouble())});
    }

    WhiteboardStroke grow(const WhiteboardStroke &stroke)
    {
        const WhiteboardPoint last = stroke.points().last();
        const QPointF step((_random.generateDouble() - 0.5) * 0.03, (_random.generateDouble() - 0.5) * 0.03);
        return stroke.copyWith(stroke.points() +
                               QList<WhiteboardPoint>{WhiteboardPoint(std::clamp(last.x() + step.x(), 0.0, 1.0),
                                                                      std::clamp(last.y() + step.y(), 0.0, 1.0))});
    }

    WhiteboardStroke walk(const QString &prefix, int pointCount)
    {
        WhiteboardStroke stroke = start(prefix);
        while (stroke.points().size() < pointCount)
            stroke = grow(stroke);
        return stroke;
    }

    int bounded(int low, int high) { return _random.bounded(low, high); }

private:
    QRandomGenerator _random;
    int _made = 0;
};

// The painter with clocks around its paint, which the scene graph calls on its render
// thread while the UI thread waits: wall time, and that thread's CPU time, which a busy
// machine inflates less.
class TimedPainter : public WhiteboardPainter {
public:
    using WhiteboardPainter::WhiteboardPainter;

    struct Times {
        std::vector<double> wallMs;
        std::vector<double> cpuMs;
    };

    void paint(QPainter *painter) override
    {
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuStart = bench::threadCpuNanoseconds();
        WhiteboardPainter::paint(painter);
        const double cpuMs = double(bench::threadCpuNanoseconds() - cpuStart) / 1e6;
        const std::lock_guard lock(_mutex);
        _times.wallMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        _times.cpuMs.push_back(cpuMs);
    }

    Times take()
    {
        const std::lock_guard lock(_mutex);
        return std::exchange(_times, {});
    }

private:
    std::mutex _mutex;
    Times _times;
};

struct Redraw {
    double wallMs = 0;
    double cpuMs = 0;
};

// One paint of a fresh painter into an image of the window's size: the committed
// strokes drawn whole, as after a snapshot, a replacement in place or a resize.
Redraw fullRedraw(WhiteboardCanvasController &controller, QSize size)
{
    WhiteboardPainter painter;
    painter.setController(&controller);
    painter.setSize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter imagePainter(&image);
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuStart = bench::threadCpuNanoseconds();
    painter.paint(&imagePainter);
    return {double(clock.nsecsElapsed()) / 1e6, double(bench::threadCpuNanoseconds() - cpuStart) / 1e6};
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QCommandLineParser options;
    options.addOption(
        {QStringLiteral("seconds"), QStringLiteral("measured time"), QStringLiteral("s"), QStringLiteral("10")});
    options.addOption(
        {QStringLiteral("strokes"), QStringLiteral("committed strokes"), QStringLiteral("n"), QStringLiteral("5000")});
    options.addOption({QStringLiteral("stroke-points"), QStringLiteral("points at which a growing stroke is committed"),
                       QStringLiteral("p"), QStringLiteral("120")});
    options.addOption({QStringLiteral("render-target"), QStringLiteral("the painted item's target: image or fbo"),
                       QStringLiteral("target"), QStringLiteral("image")});
    options.process(application);
    const int seconds = std::max(1, options.value(QStringLiteral("seconds")).toInt());
    const int strokeCount = std::max(0, options.value(QStringLiteral("strokes")).toInt());
    const int strokePoints = std::max(2, options.value(QStringLiteral("stroke-points")).toInt());
    const bool framebuffer = options.value(QStringLiteral("render-target")) == QLatin1String("fbo");
    const QSize boardSize(1280, 720);

    StrokeMaker maker(20240601);
    QList<WhiteboardStroke> committed;
    for (int i = 0; i < strokeCount; ++i)
        committed.append(maker.walk(QStringLiteral("c"), maker.bounded(20, 41)));
    WhiteboardCanvasController controller;
    controller.replaceCommittedStrokes(committed);

    // Medians of a few: once with every path built anew, as after a snapshot, and once
    // with the paths cached, as after a stroke replaced in place.
    std::vector<double> builtWall, builtCpu, cachedWall, cachedCpu;
    for (int i = 0; i < redrawRepeats && !committed.isEmpty(); ++i) {
        controller.replaceCommittedStrokes(committed);
        const Redraw built = fullRedraw(controller, boardSize);
        controller.commitStroke(committed.last());
        const Redraw cached = fullRedraw(controller, boardSize);
        builtWall.push_back(built.wallMs);
        builtCpu.push_back(built.cpuMs);
        cachedWall.push_back(cached.wallMs);
        cachedCpu.push_back(cached.cpuMs);
    }

    QQuickWindow window;
    window.setColor(QColor::fromRgba(0xFFF8FAFC));
    window.resize(boardSize);
    TimedPainter painter(window.contentItem());
    painter.setSize(boardSize);
    painter.setRenderTarget(framebuffer ? QQuickPaintedItem::FramebufferObject : QQuickPaintedItem::Image);
    painter.setController(&controller);

    std::mutex swapMutex;
    std::vector<qint64> swapTimes;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Direct: a threaded render loop swaps on its own thread.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            const std::lock_guard lock(swapMutex);
            swapTimes.push_back(sinceStart.nsecsElapsed());
        },
        Qt::DirectConnection);

    WhiteboardStroke localStroke = maker.start(QStringLiteral("l"));
    WhiteboardStroke remoteStroke = maker.start(QStringLiteral("r"));
    int commits = 0;
    const auto drawOn = [&](WhiteboardStroke &stroke, const QString &prefix, bool isLocal) {
        stroke = maker.grow(stroke);
        if (stroke.points().size() >= strokePoints) {
            controller.commitStroke(stroke);
            ++commits;
            stroke = maker.start(prefix);
        }
        if (isLocal)
            controller.setLocalActiveStroke(stroke);
        else
            controller.upsertRemoteActiveStroke(stroke);
    };
    // Queued onto the UI thread, which owns the controller.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &controller, [&] {
        drawOn(localStroke, QStringLiteral("l"), true);
        drawOn(remoteStroke, QStringLiteral("r"), false);
    });

    window.show();
    const bool settled = bench::runUntil(
        [&] {
            const std::lock_guard lock(swapMutex);
            return swapTimes.size() >= settleFrames;
        },
        settleLimitMs);
    if (!settled) {
        std::fprintf(stderr, "the window did not show %d frames\n", settleFrames);
        return 1;
    }

    {
        const std::lock_guard lock(swapMutex);
        swapTimes.clear();
    }
    painter.take();
    commits = 0;
    const qint64 cpuStart = bench::threadCpuNanoseconds();
    const double processCpuStart = bench::cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    bench::runFor(seconds * 1000);
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double uiCpu = double(bench::threadCpuNanoseconds() - cpuStart) / 1e9 / wall * 100.0;
    const double processCpu = (bench::cpuSeconds() - processCpuStart) / wall * 100.0;
    std::vector<qint64> swaps;
    {
        const std::lock_guard lock(swapMutex);
        swaps = swapTimes;
    }
    const TimedPainter::Times paints = painter.take();
    std::vector<double> frameMs;
    for (std::size_t i = 1; i < swaps.size(); ++i)
        frameMs.push_back(double(swaps[i] - swaps[i - 1]) / 1e6);

    std::printf("whiteboard of %d committed strokes (20 to 40 points each) in a %dx%d window, %s scene graph,"
                " %s render target, measured over %.1f s\n",
                strokeCount, boardSize.width(), boardSize.height(),
                bench::graphicsApiName(window), framebuffer ? "framebuffer" : "image",
                wall);
    std::printf("drawing: a local and a remote stroke grow by a point per frame, committed at %d points"
                " (%d commits, %d committed strokes at the end)\n",
                strokePoints, commits, int(controller.committedStrokes().size()));
    std::printf("frames: %.1f frames/s (%zu swaps)\n", double(swaps.size()) / wall, swaps.size());
    std::printf("frame interval: median %.2f ms, p95 %.2f ms, max %.2f ms\n", bench::percentile(frameMs, 0.5),
                bench::percentile(frameMs, 0.95), bench::percentile(frameMs, 1.0));
    std::printf("paint: median %.2f ms, p95 %.2f ms, max %.2f ms wall; median %.2f ms, p95 %.2f ms CPU (%zu paints)\n",
                bench::percentile(paints.wallMs, 0.5), bench::percentile(paints.wallMs, 0.95), bench::percentile(paints.wallMs, 1.0),
                bench::percentile(paints.cpuMs, 0.5), bench::percentile(paints.cpuMs, 0.95), paints.wallMs.size());
    std::printf("full redraw of the %d committed strokes: with paths built %.1f ms wall, %.1f ms CPU;"
                " with paths cached %.1f ms wall, %.1f ms CPU (medians of %d)\n",
                strokeCount, bench::percentile(builtWall, 0.5), bench::percentile(builtCpu, 0.5), bench::percentile(cachedWall, 0.5),
                bench::percentile(cachedCpu, 0.5), redrawRepeats);
    std::printf("CPU: UI thread %.1f %%, process %.1f %% of one core; machine: %d cores, load average %.1f\n", uiCpu,
                processCpu, QThread::idealThreadCount(), bench::loadAverage());
    std::fflush(stdout);
    return 0;
}
