// How long a whiteboard stroke takes from one participant's hand to another's screen.
// Two application windows, Ada's and Bea's, meet in one room of the signal server with
// the whiteboard open; Ada draws as a hand does (a point every 8 ms for about a second,
// the pen up for a moment, the next stroke), through the meeting screen's own stroke
// operations, so that the timing of what is sent (the first point at once, partial
// messages at most every 48 ms, the final one at once) is the app's. For every point
// Ada adds it measures when Bea's board first holds a stroke with that point (as one
// being drawn or as finished), and when Bea's window then swaps a frame drawn from that
// board; for every finished stroke, when Bea's board holds it finished. Prints the
// median, p90, p99 and maximum of each, and what explains them: how regularly Ada's
// pointer got its turn, the frames each window swapped, and how long each window's
// scene synchronisation (the board's paint included) held the UI thread.
//
//   corvane-whiteboard-latency-bench [--seconds S] [--cameras-off]
//
// Both windows live in this process, as the UI tests load the application, so both
// users share one event loop (and Ada's pointer shares it with Bea's receiving): the
// figures hold that contention as well as the way through the server. Both send and
// receive the test camera unless --cameras-off turns the cameras off first, which
// leaves the whiteboard's own way without the video's load. Needs
// CORVANE_FAKE_MEDIA=1, CORVANE_SIGNAL_ORIGIN naming a running signal server, and a
// display 2560 pixels wide for the two windows side by side
// (bench/whiteboard_latency.sh provides all three). Prints one line per figure on
// standard output; the application's diagnostics go to standard error.

#include "bench_support.h"

#include "app/composition_root.h"
#include "app/meeting_screen.h"
#include "app/whiteboard_canvas.h"
#include "platform/console.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

using namespace corvane;

namespace {

constexpr int roomLimitMs = 30000;
constexpr int joinLimitMs = 60000;
constexpr int openLimitMs = 30000;
constexpr int settleMs = 1000;
// After the last point: what has not reached Bea's screen by then is reported missing.
constexpr int drainLimitMs = 5000;
// A pointer reporting at about 120 Hz.
constexpr int pointIntervalMs = 8;
constexpr int strokeMs = 1000;
constexpr int penUpMs = 200;
constexpr QSize windowSize(1280, 820);

qint64 now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// One user: the application as it starts, with settings of its own, in its own window.
struct User {
    QTemporaryDir settingsDir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CompositionRoot> root;
    // Goes before the root: the window's bindings use the root's objects.
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    QPointer<MeetingScreenState> meeting;

    bool show(QPoint position)
    {
        settings = std::make_unique<QSettings>(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        root = std::make_unique<CompositionRoot>(*settings, QStringLiteral(":/assets/translations"),
                                                 QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')),
                                                 QLocale(QStringLiteral("en_US")));
        engine = std::make_unique<QQmlApplicationEngine>();
        root->provideTo(*engine);
        engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")));
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
        if (!window)
            return false;
        window->resize(windowSize);
        window->setPosition(position);
        window->show();
        return true;
    }

    void close()
    {
        engine.reset();
        root.reset();
    }

    WhiteboardCanvasController *board() const { return meeting->whiteboardController(); }
};

struct RoomAnswer {
    bool done = false;
    QString roomId;
    QString error;
};

QCoro::Task<> createRoom(MediasoupService &service, std::shared_ptr<RoomAnswer> answer)
{
    try {
        QCoro::Task<MeetingRoom> creating = service.createRoom();
        const MeetingRoom room = co_await std::move(creating);
        answer->roomId = room.roomId();
    } catch (const std::exception &error) {
        answer->error = QString::fromUtf8(error.what());
    }
    answer->done = true;
}

QQuickItem *visibleItemNamed(QQuickItem *item, const QString &objectName)
{
    if (item->objectName() == objectName && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = visibleItemNamed(child, objectName))
            return found;
    }
    return nullptr;
}

// Which synchronisation of the scene each frame of a window was made from, and when it
// was swapped. A frame synchronised before the board changed may still swap after the
// change, without it: what shows a change is the first frame synchronised after it.
class FrameLog {
public:
    explicit FrameLog(QQuickWindow &window)
    {
        // The state goes with the connections, which the render thread may still be
        // using when this object goes. Direct: a threaded render loop synchronises and
        // swaps on its own thread, while the UI thread waits during synchronisation.
        auto state = _state;
        QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &window,
            [state] {
                state->syncStart = now();
                ++state->syncs;
            },
            Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::afterSynchronizing, &window,
            [state] {
                const qint64 held = now() - state->syncStart;
                const std::lock_guard lock(state->mutex);
                state->syncsMs.push_back(milliseconds(held));
            },
            Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [state] {
                const qint64 swapped = now();
                const std::lock_guard lock(state->mutex);
                state->swaps.push_back({state->syncs.load(), swapped});
                state->onRenderThread = QThread::currentThread() != QCoreApplication::instance()->thread();
            },
            Qt::DirectConnection);
    }

    // Synchronisations begun so far. On the UI thread none is under way.
    quint64 syncs() const { return _state->syncs; }

    // When the first frame synchronised after `syncsBefore` synchronisations was swapped;
    // -1 while there is none.
    qint64 swappedAfter(quint64 syncsBefore) const
    {
        const std::lock_guard lock(_state->mutex);
        const auto swap = std::find_if(_state->swaps.begin(), _state->swaps.end(),
                                       [syncsBefore](const Swap &each) { return each.sync > syncsBefore; });
        return swap == _state->swaps.end() ? -1 : swap->at;
    }

    // How long each synchronisation held the UI thread: the scene's changes taken over,
    // the board's paint among them.
    std::vector<double> synchronisationsMs() const
    {
        const std::lock_guard lock(_state->mutex);
        return _state->syncsMs;
    }

    std::size_t swaps() const
    {
        const std::lock_guard lock(_state->mutex);
        return _state->swaps.size();
    }

    bool rendersOnItsOwnThread() const
    {
        const std::lock_guard lock(_state->mutex);
        return _state->onRenderThread;
    }

private:
    struct Swap {
        quint64 sync;
        qint64 at;
    };
    struct State {
        std::atomic<quint64> syncs{0};
        // Written and read on the thread that synchronises only.
        qint64 syncStart = 0;
        std::mutex mutex;
        std::vector<double> syncsMs;
        std::vector<Swap> swaps;
        bool onRenderThread = false;
    };

    std::shared_ptr<State> _state = std::make_shared<State>();
};

struct PointTimes {
    qint64 added = 0;
    qint64 arrived = -1;
    // Bea's synchronisations at arrival: the frame showing the point is a later one.
    quint64 syncsBefore = 0;
};

struct StrokeTimes {
    QString id;
    std::vector<PointTimes> points;
    qsizetype arrivedPoints = 0;
    qint64 finished = -1;
    qint64 committed = -1;
};

// Ada's strokes as she draws them, and when each part of them reaches Bea's board.
class Ledger {
public:
    Ledger(WhiteboardCanvasController &sender, WhiteboardCanvasController &receiver, const FrameLog &frames)
        : _sender(sender), _receiver(receiver), _frames(frames)
    {
        QObject::connect(&receiver, &WhiteboardCanvasController::changed, &receiver, [this] { _look(); });
    }

    // After each of Ada's stroke operations, with the time just before it: what her
    // board now holds as her stroke in progress tells whether a stroke or a point began.
    void afterAdding(qint64 at)
    {
        const std::optional<WhiteboardStroke> &local = _sender.localActiveStroke();
        if (!local)
            return;
        if (_strokes.empty() || _strokes.back().id != local->id())
            _strokes.push_back({local->id(), {}, 0, -1, -1});
        StrokeTimes &stroke = _strokes.back();
        while (qsizetype(stroke.points.size()) < local->points().size())
            stroke.points.push_back({at, -1, 0});
    }

    void finished(qint64 at)
    {
        if (!_strokes.empty() && _strokes.back().finished < 0)
            _strokes.back().finished = at;
    }

    bool allArrived() const { return _firstOpen == _strokes.size(); }
    const std::vector<StrokeTimes> &strokes() const { return _strokes; }

private:
    // Bea's board changed: the strokes still on their way are looked for in it.
    void _look()
    {
        const qint64 at = now();
        const quint64 syncs = _frames.syncs();
        for (std::size_t i = _firstOpen; i < _strokes.size(); ++i) {
            StrokeTimes &stroke = _strokes[i];
            bool committed = false;
            const WhiteboardStroke *held = _find(stroke.id, committed);
            if (!held)
                continue;
            const qsizetype count = std::min(held->points().size(), qsizetype(stroke.points.size()));
            for (; stroke.arrivedPoints < count; ++stroke.arrivedPoints) {
                stroke.points[std::size_t(stroke.arrivedPoints)].arrived = at;
                stroke.points[std::size_t(stroke.arrivedPoints)].syncsBefore = syncs;
            }
            if (committed && stroke.committed < 0)
                stroke.committed = at;
        }
        while (_firstOpen < _strokes.size() && _strokes[_firstOpen].committed >= 0)
            ++_firstOpen;
    }

    const WhiteboardStroke *_find(const QString &id, bool &committed) const
    {
        for (const WhiteboardStroke &stroke : _receiver.remoteActiveStrokes()) {
            if (stroke.id() == id)
                return &stroke;
        }
        // The stroke looked for is among the latest.
        const QList<WhiteboardStroke> &finished = _receiver.committedStrokes();
        for (auto stroke = finished.crbegin(); stroke != finished.crend(); ++stroke) {
            if (stroke->id() == id) {
                committed = true;
                return &*stroke;
            }
        }
        return nullptr;
    }

    WhiteboardCanvasController &_sender;
    WhiteboardCanvasController &_receiver;
    const FrameLog &_frames;
    std::vector<StrokeTimes> _strokes;
    // Strokes before it are finished on Bea's board.
    std::size_t _firstOpen = 0;
};

// Ada's hand: a stroke is a gentle wave across the board drawn in a second, a point
// wherever the hand is at each pointer report, then the pen is up for a moment. A report
// that comes late finds the hand further on, as a real pointer's merged moves do. Rows
// change from stroke to stroke.
class Hand : public QObject {
public:
    Hand(MeetingScreenState &meeting, QQuickItem &surface, Ledger &ledger)
        : _meeting(&meeting), _surface(&surface), _ledger(ledger)
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(pointIntervalMs);
        connect(&_timer, &QTimer::timeout, this, &Hand::_report);
    }

    void start() { _timer.start(); }

    // Lifts the pen, finishing the stroke under way.
    void stop()
    {
        _timer.stop();
        if (_strokeStart >= 0 && _meeting)
            _finish();
    }

    // Intervals between pointer reports within a stroke: how regularly the hand got its
    // turn on the event loop.
    const std::vector<double> &pointIntervalsMs() const { return _intervalsMs; }

private:
    void _report()
    {
        if (!_meeting || !_surface)
            return;
        const qint64 at = now();
        if (_strokeStart < 0) {
            if (at < _penDownAt)
                return;
            _strokeStart = at;
            _board = _surface->size();
            _meeting->_startWhiteboardStroke(_position(0), _board);
        } else if (const double along = milliseconds(at - _strokeStart) / strokeMs; along < 1) {
            _intervalsMs.push_back(milliseconds(at - _lastPointAt));
            _meeting->_extendWhiteboardStroke(_position(along), _board);
        } else {
            _finish();
            return;
        }
        _ledger.afterAdding(at);
        _lastPointAt = at;
    }

    void _finish()
    {
        const qint64 at = now();
        _meeting->_finishWhiteboardStroke();
        _ledger.finished(at);
        _strokeStart = -1;
        ++_strokes;
        _penDownAt = at + qint64(penUpMs) * 1'000'000;
    }

    // `along`: the fraction of the stroke's time gone.
    QPointF _position(double along) const
    {
        const double row = 0.15 + 0.7 * double((_strokes * 7) % 10) / 9.0;
        const double wave = 0.04 * std::sin(along * 6 * std::numbers::pi);
        return {(0.1 + 0.8 * along) * _board.width(), (row + wave) * _board.height()};
    }

    QPointer<MeetingScreenState> _meeting;
    QPointer<QQuickItem> _surface;
    Ledger &_ledger;
    QTimer _timer;
    QSizeF _board;
    // When the stroke under way began; -1 while the pen is up.
    qint64 _strokeStart = -1;
    int _strokes = 0;
    qint64 _penDownAt = 0;
    qint64 _lastPointAt = 0;
    std::vector<double> _intervalsMs;
};

void printSpread(const char *what, const std::vector<double> &values)
{
    std::printf("%s: n=%zu, median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n", what, values.size(),
                bench::percentile(values, 0.5), bench::percentile(values, 0.9), bench::percentile(values, 0.99), bench::percentile(values, 1.0));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("seconds"), QStringLiteral("measured time"), QStringLiteral("s"), QStringLiteral("15")});
    options.addOption({QStringLiteral("cameras-off"), QStringLiteral("both turn their cameras off before drawing")});
    options.process(application);
    const int seconds = std::max(1, options.value(QStringLiteral("seconds")).toInt());
    const bool camerasOff = options.isSet(QStringLiteral("cameras-off"));
    // Standard output carries the figures.
    setConsoleStream(stderr);

    User ada;
    User bea;
    if (!ada.show(QPoint(0, 0)) || !bea.show(QPoint(windowSize.width(), 0))) {
        std::fprintf(stderr, "the application windows could not be made\n");
        return 1;
    }

    const std::unique_ptr<MediasoupService> roomService(ada.root->services.create());
    auto room = std::make_shared<RoomAnswer>();
    QCoro::Task<> creating = createRoom(*roomService, room);
    bench::runUntil([&room] { return room->done; }, roomLimitMs);
    if (room->roomId.isEmpty()) {
        std::fprintf(stderr, "no room could be created at %s: %s\n", qPrintable(qEnvironmentVariable("CORVANE_SIGNAL_ORIGIN")),
                     qPrintable(room->done ? room->error : QStringLiteral("no answer in time")));
        return 1;
    }
    ada.root->myApp.openMeeting(room->roomId, QStringLiteral("Ada Lovelace"), ada.root->services.create());
    bea.root->myApp.openMeeting(room->roomId, QStringLiteral("Bea Kim"), bea.root->services.create());
    const bool met = bench::runUntil(
        [&] {
            for (User *user : {&ada, &bea}) {
                if (!user->meeting)
                    user->meeting = user->window->findChild<MeetingScreenState *>();
                if (!user->meeting || user->meeting->participants()->count() != 2)
                    return false;
            }
            return true;
        },
        joinLimitMs);
    if (!met) {
        std::fprintf(stderr, "Ada and Bea did not meet in room %s\n", qPrintable(room->roomId));
        return 1;
    }

    if (camerasOff) {
        ada.meeting->_toggleVideoSelf();
        bea.meeting->_toggleVideoSelf();
        const bool off = bench::runUntil(
            [&] {
                return ada.meeting && bea.meeting && !ada.meeting->participants()->entries().first()->videoEnabled() &&
                       !bea.meeting->participants()->entries().first()->videoEnabled();
            },
            openLimitMs);
        if (!off) {
            std::fprintf(stderr, "the cameras did not turn off\n");
            return 1;
        }
    }
    ada.meeting->_toggleWhiteboard();
    QPointer<QQuickItem> adaSurface;
    QPointer<QQuickItem> beaSurface;
    const bool opened = bench::runUntil(
        [&] {
            if (!ada.meeting || !bea.meeting || ada.meeting->stage() != MeetingStage::Whiteboard ||
                bea.meeting->stage() != MeetingStage::Whiteboard)
                return false;
            adaSurface = visibleItemNamed(ada.window->contentItem(), QStringLiteral("whiteboardSurface"));
            beaSurface = visibleItemNamed(bea.window->contentItem(), QStringLiteral("whiteboardSurface"));
            return adaSurface && beaSurface && !adaSurface->size().isEmpty();
        },
        openLimitMs);
    if (!opened) {
        std::fprintf(stderr, "the whiteboard did not open on both boards\n");
        return 1;
    }
    bench::runFor(settleMs);
    if (!ada.meeting || !bea.meeting || !adaSurface) {
        std::fprintf(stderr, "the meeting or the whiteboard went away\n");
        return 1;
    }

    // The measured window.
    const double loadBefore = bench::loadAverage();
    FrameLog adaFrames(*ada.window);
    FrameLog beaFrames(*bea.window);
    Ledger ledger(*ada.board(), *bea.board(), beaFrames);
    Hand hand(*ada.meeting, *adaSurface, ledger);
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    hand.start();
    bench::runFor(seconds * 1000);
    hand.stop();
    const double wall = double(clock.elapsed()) / 1000.0;
    const double cpu = (bench::cpuSeconds() - cpuBefore) / wall * 100.0;
    const double loadAfter = bench::loadAverage();
    // What is still on its way, and the frames that show it.
    bench::runUntil(
        [&] {
            const std::vector<StrokeTimes> &strokes = ledger.strokes();
            return ledger.allArrived() &&
                   (strokes.empty() || strokes.back().points.empty() ||
                    beaFrames.swappedAfter(strokes.back().points.back().syncsBefore) >= 0);
        },
        drainLimitMs);

    std::vector<double> toBoard;
    std::vector<double> toScreen;
    std::vector<double> finalToBoard;
    std::size_t points = 0;
    std::size_t unpainted = 0;
    std::size_t unfinished = 0;
    for (const StrokeTimes &stroke : ledger.strokes()) {
        for (const PointTimes &point : stroke.points) {
            ++points;
            if (point.arrived < 0)
                continue;
            toBoard.push_back(milliseconds(point.arrived - point.added));
            const qint64 swapped = beaFrames.swappedAfter(point.syncsBefore);
            if (swapped >= 0)
                toScreen.push_back(milliseconds(swapped - point.added));
            else
                ++unpainted;
        }
        if (stroke.committed >= 0)
            finalToBoard.push_back(milliseconds(stroke.committed - stroke.finished));
        else
            ++unfinished;
    }

    std::printf("whiteboard from Ada to Bea through the signal server on loopback: two %dx%d windows in one"
                " process, measured over %.1f s\n",
                windowSize.width(), windowSize.height(), wall);
    std::printf("Ada drew %zu strokes, %zu points (a pointer report every %d ms for %d ms, then %d ms pen up)\n",
                ledger.strokes().size(), points, pointIntervalMs, strokeMs, penUpMs);
    printSpread("Ada's pointer reports while drawing, interval", hand.pointIntervalsMs());
    printSpread("point added -> on Bea's board", toBoard);
    printSpread("point added -> painted on Bea's screen", toScreen);
    printSpread("stroke finished -> finished on Bea's board", finalToBoard);
    std::printf("missing after %d ms: %zu points never on Bea's board, %zu on it but not painted,"
                " %zu strokes not finished there\n",
                drainLimitMs, points - toBoard.size(), unpainted, unfinished);
    std::printf("windows: %s, %s; Ada's %.1f frames/s, Bea's %.1f frames/s\n", bench::graphicsApiName(*bea.window),
                beaFrames.rendersOnItsOwnThread() ? "threaded render loop" : "render loop on the UI thread",
                double(adaFrames.swaps()) / wall, double(beaFrames.swaps()) / wall);
    printSpread("UI thread held by a synchronisation of Ada's window", adaFrames.synchronisationsMs());
    printSpread("UI thread held by a synchronisation of Bea's window", beaFrames.synchronisationsMs());
    std::printf("process CPU (both apps, their cameras and the drawing): %.1f %% of one core\n", cpu);
    std::printf("machine: %d cores, load average %.2f before, %.2f after\n", QThread::idealThreadCount(),
                loadBefore, loadAfter);
    std::fflush(stdout);

    bea.close();
    ada.close();
    return points > 0 && toScreen.size() == points && unfinished == 0 ? 0 : 1;
}
