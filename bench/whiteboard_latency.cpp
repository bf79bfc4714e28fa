// How long a whiteboard stroke takes from one participant's hand to another's screen.
// Two participants, Ada and Bea, meet in one room of the signal server with the
// whiteboard open, each as the application in a process of its own with one window;
// Ada draws as a hand does (a point every 8 ms for about a second, the pen up for a
// moment, the next stroke), through the meeting screen's own stroke operations, so that
// the timing of what is sent (the first point at once, partial messages at most every
// 48 ms, the final one at once) is the app's. For every point Ada adds it measures when
// Bea's board first holds a stroke with that point (as one being drawn or as finished),
// and when Bea's window then swaps a frame drawn from that board; for every finished
// stroke, when Bea's board holds it finished. Prints the median, p90, p99 and maximum of
// each, and what explains them: how regularly Ada's pointer got its turn, and for each
// process the frames its window swapped, how long its scene synchronisation (the
// board's paint included) held its UI thread, and the CPU it used.
//
//   corvane-whiteboard-latency-bench [--seconds S] [--cameras-off]
//
// Separate processes, because real clients share neither an event loop nor a render
// loop: in one process Ada's pointer would wait behind Bea's receiving and painting, and
// both windows behind one render loop, which no two people's machines do. What they
// still share here is the machine (its cores and the one display). This invocation
// leads: it starts the executable again as `--role ada` and `--role bea`, gives them the
// word to start and to finish on their standard input, and reads from their standard
// output what each measured, as lines of records stamped on std::chrono::steady_clock,
// which on Linux is CLOCK_MONOTONIC, one clock for the whole machine, so that the times
// of the two processes compare. The participants' diagnostics go to standard error,
// each line marked with whose it is.
//
// Both send and receive the test camera unless --cameras-off turns the cameras off
// first, which leaves the whiteboard's own way without the video's load. Needs
// CORVANE_FAKE_MEDIA=1, CORVANE_SIGNAL_ORIGIN naming a running signal server, and a
// display 2560 pixels wide, where the two 1280x820 windows stand side by side without
// covering each other (bench/whiteboard_latency.sh provides all three). Prints one line
// per figure on standard output.

#include "bench_support.h"

#include "app/composition_root.h"
#include "app/graphics_backend.h"
#include "app/meeting_screen.h"
#include "app/whiteboard_canvas.h"
#include "platform/async/console.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

using namespace corvane;

namespace {

constexpr int roomLimitMs = 30000;
constexpr int joinLimitMs = 60000;
constexpr int openLimitMs = 30000;
constexpr int settleMs = 1000;
// After the last point: what has not reached Bea's screen by then is reported missing.
constexpr int drainLimitMs = 5000;
// What the leading process allows a participant to start its app, to get ready with
// the board open, and to write its records; each one gives up on its own steps first.
constexpr int startLimitMs = 60000;
constexpr int readyLimitMs = joinLimitMs + 2 * openLimitMs + settleMs + startLimitMs;
constexpr int reportLimitMs = 30000;
constexpr int leaveLimitMs = 10000;
// A pointer reporting at about 120 Hz.
constexpr int pointIntervalMs = 8;
constexpr int strokeMs = 1000;
constexpr int penUpMs = 200;
constexpr QSize windowSize(1280, 820);

// On the clock every process of the machine shares.
qint64 now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// ---- A participant's process -------------------------------------------------------

// What the leading process says to this one, a line at a time on standard input:
// "start" once both participants are ready, then to Bea "drain STROKE", STROKE being
// Ada's last one (nothing when she drew none). The end of the input means the run is
// over, or the leader is gone: time to leave.
class Orders {
public:
    Orders() { QObject::connect(&_notifier, &QSocketNotifier::activated, &_notifier, [this] { _read(); }); }

    // Waits for the next order; when it is `word`, gives what follows the word on its
    // line, otherwise (another order, or the end of the input) nothing.
    std::optional<QByteArray> expect(const QByteArray &word)
    {
        const std::optional<QByteArray> order = _next();
        if (order && *order == word)
            return QByteArray();
        if (order && order->startsWith(word + ' '))
            return order->mid(word.size() + 1);
        return std::nullopt;
    }

    void waitForTheEnd()
    {
        while (_next()) {
        }
    }

private:
    std::optional<QByteArray> _next()
    {
        QEventLoop loop;
        QObject::connect(&_notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        while (_lines.isEmpty() && !_ended)
            loop.exec();
        if (_lines.isEmpty())
            return std::nullopt;
        return _lines.takeFirst();
    }

    void _read()
    {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            _ended = true;
            _notifier.setEnabled(false);
            return;
        }
        _pending.append(buffer, got);
        for (qsizetype end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n')) {
            _lines.append(_pending.left(end));
            _pending.remove(0, end + 1);
        }
    }

    QSocketNotifier _notifier{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray _pending;
    QList<QByteArray> _lines;
    bool _ended = false;
};

// Records and words for the leading process; it reads them in Report::take.
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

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

// The participant: the application as it starts, with settings of its own, in its
// own window.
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
        if (!window) {
            std::fprintf(stderr, "the application window could not be made\n");
            return false;
        }
        window->resize(windowSize);
        window->setPosition(position);
        window->show();
        return true;
    }

    // Joins the room as `name`, meets the other participant, turns the camera off if
    // asked, opens the whiteboard if `opensBoard` (or waits for the other to), and lets
    // the board settle. Gives the board's surface; none, with the reason said, when a
    // step does not happen in time.
    QQuickItem *meetAtTheBoard(const QString &roomId, const QString &name, bool camerasOff, bool opensBoard)
    {
        root->myApp.openMeeting(roomId, name, root->services.create());
        const bool met = bench::runUntil(
            [&] {
                if (!meeting)
                    meeting = window->findChild<MeetingScreenState *>();
                return meeting && meeting->participants()->count() == 2;
            },
            joinLimitMs);
        if (!met) {
            std::fprintf(stderr, "%s did not meet the other participant in room %s\n", qPrintable(name), qPrintable(roomId));
            return nullptr;
        }
        if (camerasOff) {
            meeting->_toggleVideoSelf();
            const bool off = bench::runUntil(
                [&] { return meeting && !meeting->participants()->entries().first()->videoEnabled(); }, openLimitMs);
            if (!off) {
                std::fprintf(stderr, "%s's camera did not turn off\n", qPrintable(name));
                return nullptr;
            }
        }
        if (opensBoard)
            meeting->_toggleWhiteboard();
        QPointer<QQuickItem> surface;
        const bool opened = bench::runUntil(
            [&] {
                if (!meeting || meeting->stage() != MeetingStage::Whiteboard)
                    return false;
                surface = visibleItemNamed(window->contentItem(), QStringLiteral("whiteboardSurface"));
                return surface && !surface->size().isEmpty();
            },
            openLimitMs);
        if (!opened) {
            std::fprintf(stderr, "the whiteboard did not open on %s's screen\n", qPrintable(name));
            return nullptr;
        }
        bench::runFor(settleMs);
        if (!meeting || !surface) {
            std::fprintf(stderr, "the meeting or the whiteboard went away from %s's screen\n", qPrintable(name));
            return nullptr;
        }
        return surface;
    }

    WhiteboardCanvasController &board() const { return *meeting->whiteboardController(); }

    void close()
    {
        engine.reset();
        root.reset();
    }
};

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
                state->syncsHeld.push_back({state->syncStart, held});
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

    // How long each synchronisation begun between `from` and `to` held the UI thread:
    // the scene's changes taken over, the board's paint among them.
    std::vector<double> synchronisationsMs(qint64 from, qint64 to) const
    {
        const std::lock_guard lock(_state->mutex);
        std::vector<double> held;
        for (const Sync &sync : _state->syncsHeld) {
            if (sync.begun >= from && sync.begun <= to)
                held.push_back(milliseconds(sync.held));
        }
        return held;
    }

    double framesPerSecond(qint64 from, qint64 to) const
    {
        const std::lock_guard lock(_state->mutex);
        const auto swapped = std::count_if(_state->swaps.begin(), _state->swaps.end(),
                                           [from, to](const Swap &swap) { return swap.at >= from && swap.at <= to; });
        return double(swapped) / (milliseconds(to - from) / 1000.0);
    }

    bool rendersOnItsOwnThread() const
    {
        const std::lock_guard lock(_state->mutex);
        return _state->onRenderThread;
    }

private:
    struct Sync {
        qint64 begun;
        qint64 held;
    };
    struct Swap {
        quint64 sync;
        qint64 at;
    };
    struct State {
        std::atomic<quint64> syncs{0};
        // Written and read on the thread that synchronises only.
        qint64 syncStart = 0;
        std::mutex mutex;
        std::vector<Sync> syncsHeld;
        std::vector<Swap> swaps;
        bool onRenderThread = false;
    };

    std::shared_ptr<State> _state = std::make_shared<State>();
};

// What a participant's window and process managed over its measured time, from `from`
// to now, `cpuBefore` being the process's CPU seconds at `from`.
void reportWindow(const QQuickWindow &window, const FrameLog &frames, qint64 from, double cpuBefore)
{
    const qint64 to = now();
    const double seconds = milliseconds(to - from) / 1000.0;
    std::printf("window %s %s %.3f %.2f %.1f\n", bench::graphicsApiName(window),
                frames.rendersOnItsOwnThread() ? "threaded" : "ui", seconds, frames.framesPerSecond(from, to),
                (bench::cpuSeconds() - cpuBefore) / seconds * 100.0);
    for (const double held : frames.synchronisationsMs(from, to))
        std::printf("sync %.3f\n", held);
}

// Ada's hand: a stroke is a gentle wave across the board drawn in a second, a point
// wherever the hand is at each pointer report, then the pen is up for a moment. A report
// that comes late finds the hand further on, as a real pointer's merged moves do. Rows
// change from stroke to stroke. Keeps when each point was added and each stroke finished.
class Hand : public QObject {
public:
    Hand(MeetingScreenState &meeting, QQuickItem &surface) : _meeting(&meeting), _surface(&surface)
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

    // Every point added and every stroke finished; the intervals between pointer reports
    // within a stroke, which tell how regularly the hand got its turn on the event loop.
    void report() const
    {
        for (const Stroke &stroke : _strokes) {
            for (std::size_t point = 0; point < stroke.pointsAdded.size(); ++point)
                std::printf("added %s %zu %lld\n", qPrintable(stroke.id), point, (long long)stroke.pointsAdded[point]);
            std::printf("lifted %s %lld\n", qPrintable(stroke.id), (long long)stroke.lifted);
        }
        for (const double interval : _intervalsMs)
            std::printf("interval %.3f\n", interval);
    }

private:
    struct Stroke {
        QString id;
        std::vector<qint64> pointsAdded;
        qint64 lifted = -1;
    };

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
        _noteAdded(at);
        _lastPointAt = at;
    }

    // After each stroke operation, with the time just before it: what the board now holds
    // as the stroke in progress tells whether a stroke or a point began (a point too close
    // to the last one is not added).
    void _noteAdded(qint64 at)
    {
        const std::optional<WhiteboardStroke> &local = _meeting->whiteboardController()->localActiveStroke();
        if (!local)
            return;
        if (_strokes.empty() || _strokes.back().id != local->id())
            _strokes.push_back({local->id(), {}, -1});
        std::vector<qint64> &added = _strokes.back().pointsAdded;
        while (qsizetype(added.size()) < local->points().size())
            added.push_back(at);
    }

    void _finish()
    {
        const qint64 at = now();
        _meeting->_finishWhiteboardStroke();
        if (!_strokes.empty() && _strokes.back().lifted < 0)
            _strokes.back().lifted = at;
        _strokeStart = -1;
        ++_strokesDrawn;
        _penDownAt = at + qint64(penUpMs) * 1'000'000;
    }

    // `along`: the fraction of the stroke's time gone.
    QPointF _position(double along) const
    {
        const double row = 0.15 + 0.7 * double((_strokesDrawn * 7) % 10) / 9.0;
        const double wave = 0.04 * std::sin(along * 6 * std::numbers::pi);
        return {(0.1 + 0.8 * along) * _board.width(), (row + wave) * _board.height()};
    }

    QPointer<MeetingScreenState> _meeting;
    QPointer<QQuickItem> _surface;
    QTimer _timer;
    QSizeF _board;
    // When the stroke under way began; -1 while the pen is up.
    qint64 _strokeStart = -1;
    int _strokesDrawn = 0;
    qint64 _penDownAt = 0;
    qint64 _lastPointAt = 0;
    std::vector<Stroke> _strokes;
    std::vector<double> _intervalsMs;
};

// The other's strokes as Bea's board comes to hold them: when each point first got
// there, and each stroke finished.
class BoardLog {
public:
    BoardLog(WhiteboardCanvasController &board, const FrameLog &frames) : _board(board), _frames(frames)
    {
        QObject::connect(&board, &WhiteboardCanvasController::changed, &board, [this] { _look(); });
    }

    // Whether the board holds every stroke it has seen finished, `lastStroke` among them,
    // and the window has swapped a frame drawn after the last point came; yes when
    // `lastStroke` is empty, nothing having been drawn.
    bool holdsAllPainted(const QString &lastStroke) const
    {
        if (lastStroke.isEmpty())
            return true;
        const auto last = _indexOfId.constFind(lastStroke);
        return last != _indexOfId.cend() && _strokes[*last].finished >= 0 && _firstOpen == _strokes.size() &&
               _frames.swappedAfter(_lastSyncsBefore) >= 0;
    }

    // Every point with when it reached the board and when a frame showing it was
    // swapped (-1 for none yet); every stroke finished on the board, with when.
    void report() const
    {
        for (const Stroke &stroke : _strokes) {
            for (std::size_t point = 0; point < stroke.points.size(); ++point) {
                const Arrival &arrival = stroke.points[point];
                std::printf("arrived %s %zu %lld %lld\n", qPrintable(stroke.id), point, (long long)arrival.at,
                            (long long)_frames.swappedAfter(arrival.syncsBefore));
            }
            if (stroke.finished >= 0)
                std::printf("finished %s %lld\n", qPrintable(stroke.id), (long long)stroke.finished);
        }
    }

private:
    struct Arrival {
        qint64 at;
        // The window's synchronisations by then: the frame showing the point is a later one.
        quint64 syncsBefore;
    };
    struct Stroke {
        QString id;
        std::vector<Arrival> points;
        qint64 finished = -1;
    };

    void _look()
    {
        const qint64 at = now();
        const quint64 syncs = _frames.syncs();
        for (const WhiteboardStroke &held : _board.remoteActiveStrokes())
            _note(held, false, at, syncs);
        // Finished strokes are appended: the new ones are at the end, after the last one
        // already seen finished.
        const QList<WhiteboardStroke> &finished = _board.committedStrokes();
        for (auto held = finished.crbegin(); held != finished.crend(); ++held) {
            const auto known = _indexOfId.constFind(held->id());
            if (known != _indexOfId.cend() && _strokes[*known].finished >= 0)
                break;
            _note(*held, true, at, syncs);
        }
        while (_firstOpen < _strokes.size() && _strokes[_firstOpen].finished >= 0)
            ++_firstOpen;
    }

    void _note(const WhiteboardStroke &held, bool finished, qint64 at, quint64 syncs)
    {
        auto known = _indexOfId.constFind(held.id());
        if (known == _indexOfId.cend()) {
            known = _indexOfId.insert(held.id(), _strokes.size());
            _strokes.push_back({held.id(), {}, -1});
        }
        Stroke &stroke = _strokes[*known];
        while (qsizetype(stroke.points.size()) < held.points().size()) {
            stroke.points.push_back({at, syncs});
            _lastSyncsBefore = syncs;
        }
        if (finished && stroke.finished < 0)
            stroke.finished = at;
    }

    WhiteboardCanvasController &_board;
    const FrameLog &_frames;
    std::vector<Stroke> _strokes;
    QHash<QString, std::size_t> _indexOfId;
    // Strokes before it are finished on the board.
    std::size_t _firstOpen = 0;
    quint64 _lastSyncsBefore = 0;
};

// Ada: opens the meeting (her first line names the room, for Bea), opens the whiteboard,
// and once told to start draws for `seconds`; then reports and stays in the meeting until
// her input ends.
int drawAsAda(int seconds, bool camerasOff)
{
    User ada;
    if (!ada.show(QPoint(0, 0)))
        return 1;
    const std::unique_ptr<MediasoupService> roomService(ada.root->services.create());
    auto room = std::make_shared<RoomAnswer>();
    QCoro::Task<> creating = createRoom(*roomService, room);
    bench::runUntil([&room] { return room->done; }, roomLimitMs);
    if (room->roomId.isEmpty()) {
        std::fprintf(stderr, "no room could be created at %s: %s\n", qPrintable(qEnvironmentVariable("CORVANE_SIGNAL_ORIGIN")),
                     qPrintable(room->done ? room->error : QStringLiteral("no answer in time")));
        return 1;
    }
    say(qPrintable(QStringLiteral("room ") + room->roomId));
    QQuickItem *surface = ada.meetAtTheBoard(room->roomId, QStringLiteral("Ada Lovelace"), camerasOff, true);
    if (!surface)
        return 1;

    Orders orders;
    FrameLog frames(*ada.window);
    Hand hand(*ada.meeting, *surface);
    say("ready");
    if (!orders.expect("start"))
        return 1;
    const qint64 from = now();
    const double cpuBefore = bench::cpuSeconds();
    hand.start();
    bench::runFor(seconds * 1000);
    hand.stop();
    reportWindow(*ada.window, frames, from, cpuBefore);
    hand.report();
    say("end");
    orders.waitForTheEnd();
    ada.close();
    return 0;
}

// Bea: joins Ada's room and watches her board from the moment she is ready; the measured
// time runs from the word to start until the one to drain, which names Ada's last
// stroke. Then waits for what is still on its way and for the frames that show it,
// reports, and stays in the meeting until her input ends.
int watchAsBea(const QString &roomId, bool camerasOff)
{
    User bea;
    if (!bea.show(QPoint(windowSize.width(), 0)))
        return 1;
    if (!bea.meetAtTheBoard(roomId, QStringLiteral("Bea Kim"), camerasOff, false))
        return 1;

    Orders orders;
    // Watching before the start: Ada's first point may come before Bea hears the word.
    FrameLog frames(*bea.window);
    BoardLog board(bea.board(), frames);
    say("ready");
    if (!orders.expect("start"))
        return 1;
    const qint64 from = now();
    const double cpuBefore = bench::cpuSeconds();
    const std::optional<QByteArray> lastStroke = orders.expect("drain");
    if (!lastStroke)
        return 1;
    reportWindow(*bea.window, frames, from, cpuBefore);
    bench::runUntil([&] { return board.holdsAllPainted(QString::fromUtf8(*lastStroke)); }, drainLimitMs);
    board.report();
    say("end");
    orders.waitForTheEnd();
    bea.close();
    return 0;
}

// ---- The leading process -----------------------------------------------------------

// What one participant's process wrote on its standard output, line by line:
//   room ID                          Ada: the room she opened
//   ready                            in the meeting with the board open and settled
//   added STROKE POINT NS            Ada: when she added the point
//   lifted STROKE NS                 Ada: when she finished the stroke
//   interval MS                      Ada: between two pointer reports within a stroke
//   arrived STROKE POINT NS NS       Bea: when the point reached her board, and was
//                                    painted (-1: not)
//   finished STROKE NS               Bea: when her board held the stroke finished
//   window API LOOP S FPS CPU        the window's graphics API and render loop ("threaded"
//                                    or "ui"), the measured seconds, frames swapped per
//                                    second, percent of one core the process used
//   sync MS                          how long a synchronisation held the UI thread
//   end                              the report is complete
// Times are nanoseconds of steady_clock; STROKE POINT names one point of one stroke.
struct Report {
    struct Stamp {
        // STROKE POINT for a point, STROKE for a stroke.
        QString id;
        qint64 at;
    };
    struct Shown {
        qint64 arrived;
        qint64 painted;
    };

    QString room;
    bool ready = false;
    bool complete = false;
    std::vector<Stamp> added;
    // In the order drawn.
    std::vector<Stamp> lifted;
    std::vector<double> intervalsMs;
    QHash<QString, Shown> arrived;
    QHash<QString, qint64> finished;
    QString graphicsApi;
    bool threadedRenderLoop = false;
    double seconds = 0;
    double framesPerSecond = 0;
    double cpuPercent = 0;
    std::vector<double> syncsMs;

    // Takes one line; false when it is none of the above.
    bool take(const QByteArray &line)
    {
        const QList<QByteArray> fields = line.split(' ');
        const QByteArray &kind = fields.first();
        const auto text = [&fields](qsizetype index) { return QString::fromUtf8(fields.value(index)); };
        const auto number = [&fields](qsizetype index) { return fields.value(index).toLongLong(); };
        const qsizetype count = fields.size();
        if (kind == "room" && count == 2)
            room = text(1);
        else if (kind == "ready" && count == 1)
            ready = true;
        else if (kind == "added" && count == 4)
            added.push_back({text(1) + u' ' + text(2), number(3)});
        else if (kind == "lifted" && count == 3)
            lifted.push_back({text(1), number(2)});
        else if (kind == "interval" && count == 2)
            intervalsMs.push_back(fields[1].toDouble());
        else if (kind == "arrived" && count == 5)
            arrived.insert(text(1) + u' ' + text(2), {number(3), number(4)});
        else if (kind == "finished" && count == 3)
            finished.insert(text(1), number(2));
        else if (kind == "window" && count == 6) {
            graphicsApi = text(1);
            threadedRenderLoop = fields[2] == "threaded";
            seconds = fields[3].toDouble();
            framesPerSecond = fields[4].toDouble();
            cpuPercent = fields[5].toDouble();
        } else if (kind == "sync" && count == 2)
            syncsMs.push_back(fields[1].toDouble());
        else if (kind == "end" && count == 1)
            complete = true;
        else
            return false;
        return true;
    }
};

// One participant's process: this executable again, in a role. Orders go to its
// standard input; its report comes from its standard output; its diagnostics (and any
// line of its output that is no record) go to our standard error, marked with its name.
class ParticipantProcess {
public:
    ParticipantProcess(const QString &name, const QStringList &arguments) : _name(name)
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process, [this] {
            while (_process.canReadLine()) {
                const QByteArray line = _process.readLine().chopped(1);
                if (!_report.take(line))
                    _diagnose(line);
            }
        });
        QObject::connect(&_process, &QProcess::readyReadStandardError, &_process, [this] {
            _diagnostics += _process.readAllStandardError();
            for (qsizetype end = _diagnostics.indexOf('\n'); end >= 0; end = _diagnostics.indexOf('\n')) {
                _diagnose(_diagnostics.left(end));
                _diagnostics.remove(0, end + 1);
            }
        });
        _process.start(QCoreApplication::applicationFilePath(), arguments);
    }

    ~ParticipantProcess()
    {
        leave();
        if (!_process.waitForFinished(leaveLimitMs)) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    const QString &name() const { return _name; }
    const Report &report() const { return _report; }
    bool gone() const { return _process.state() == QProcess::NotRunning; }
    void order(const QByteArray &line) { _process.write(line + '\n'); }
    // Ends its input, which ends its run.
    void leave() { _process.closeWriteChannel(); }

private:
    void _diagnose(const QByteArray &line) const
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(_name), line.constData());
    }

    QString _name;
    QProcess _process;
    Report _report;
    QByteArray _diagnostics;
};

// Runs the event loop until `done` holds. False, with what did not happen, once the
// limit has passed or one of `participants` has ended first.
bool waitFor(const std::vector<const ParticipantProcess *> &participants, const std::function<bool()> &done, int limitMs,
           const char *what)
{
    bench::runUntil(
        [&] {
            return done() || std::any_of(participants.begin(), participants.end(),
                                         [](const ParticipantProcess *participant) { return participant->gone(); });
        },
        limitMs);
    if (done())
        return true;
    for (const ParticipantProcess *participant : participants) {
        if (participant->gone()) {
            std::fprintf(stderr, "%s: %s's process ended first (its diagnostics are above)\n", what,
                         qPrintable(participant->name()));
            return false;
        }
    }
    std::fprintf(stderr, "%s: not within %d s\n", what, limitMs / 1000);
    return false;
}

void printSpread(const QString &what, const std::vector<double> &values)
{
    std::printf("%s: n=%zu, median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n", qPrintable(what), values.size(),
                bench::percentile(values, 0.5), bench::percentile(values, 0.9), bench::percentile(values, 0.99),
                bench::percentile(values, 1.0));
}

// Prints the figures from Ada's and Bea's reports; true when every point Ada added was
// painted on Bea's screen and every stroke finished there.
bool printFigures(const Report &ada, const Report &bea, double loadBefore, double loadAfter)
{
    std::vector<double> toBoard;
    std::vector<double> toScreen;
    std::vector<double> finalToBoard;
    std::size_t unpainted = 0;
    std::size_t unfinished = 0;
    for (const Report::Stamp &point : ada.added) {
        const auto shown = bea.arrived.constFind(point.id);
        if (shown == bea.arrived.cend())
            continue;
        toBoard.push_back(milliseconds(shown->arrived - point.at));
        if (shown->painted >= 0)
            toScreen.push_back(milliseconds(shown->painted - point.at));
        else
            ++unpainted;
    }
    for (const Report::Stamp &stroke : ada.lifted) {
        const auto finished = bea.finished.constFind(stroke.id);
        if (finished != bea.finished.cend())
            finalToBoard.push_back(milliseconds(*finished - stroke.at));
        else
            ++unfinished;
    }
    const std::size_t points = ada.added.size();

    std::printf("whiteboard from Ada to Bea through the signal server on loopback: two %dx%d windows side by side,"
                " each in its own process, measured over %.1f s\n",
                windowSize.width(), windowSize.height(), ada.seconds);
    std::printf("Ada drew %zu strokes, %zu points (a pointer report every %d ms for %d ms, then %d ms pen up)\n",
                ada.lifted.size(), points, pointIntervalMs, strokeMs, penUpMs);
    printSpread(QStringLiteral("Ada's pointer reports while drawing, interval"), ada.intervalsMs);
    printSpread(QStringLiteral("point added -> on Bea's board"), toBoard);
    printSpread(QStringLiteral("point added -> painted on Bea's screen"), toScreen);
    printSpread(QStringLiteral("stroke finished -> finished on Bea's board"), finalToBoard);
    std::printf("missing after %d ms: %zu points never on Bea's board, %zu on it but not painted,"
                " %zu strokes not finished there\n",
                drainLimitMs, points - toBoard.size(), unpainted, unfinished);
    for (const auto &[name, report] : {std::pair{"Ada", &ada}, std::pair{"Bea", &bea}}) {
        std::printf("%s's window: %s, %s, %.1f frames/s; her process %.1f %% of one core\n", name,
                    qPrintable(report->graphicsApi),
                    report->threadedRenderLoop ? "threaded render loop" : "render loop on the UI thread",
                    report->framesPerSecond, report->cpuPercent);
        printSpread(QStringLiteral("UI thread held by a synchronisation of %1's window").arg(QLatin1String(name)),
                    report->syncsMs);
    }
    std::printf("machine: %d cores, load average %.2f before, %.2f after\n", QThread::idealThreadCount(), loadBefore,
                loadAfter);
    std::fflush(stdout);
    return points > 0 && toScreen.size() == points && unfinished == 0;
}

// Starts Ada, then Bea in the room Ada opened; once both are ready gives the word to
// start, after Ada's report the word to drain (naming her last stroke), and after Bea's
// prints the figures.
int lead(int seconds, bool camerasOff)
{
    QStringList shared;
    if (camerasOff)
        shared << QStringLiteral("--cameras-off");
    ParticipantProcess ada(QStringLiteral("Ada"),
                    QStringList{QStringLiteral("--role"), QStringLiteral("ada"), QStringLiteral("--seconds"),
                                QString::number(seconds)} +
                        shared);
    if (!waitFor({&ada}, [&ada] { return !ada.report().room.isEmpty(); }, startLimitMs + roomLimitMs,
               "Ada opening a room"))
        return 1;
    ParticipantProcess bea(QStringLiteral("Bea"),
                    QStringList{QStringLiteral("--role"), QStringLiteral("bea"), QStringLiteral("--room"),
                                ada.report().room} +
                        shared);
    if (!waitFor({&ada, &bea}, [&] { return ada.report().ready && bea.report().ready; }, readyLimitMs,
               "Ada and Bea at the open whiteboard"))
        return 1;

    const double loadBefore = bench::loadAverage();
    ada.order("start");
    bea.order("start");
    if (!waitFor({&ada, &bea}, [&ada] { return ada.report().complete; }, seconds * 1000 + reportLimitMs,
               "Ada's drawing and report"))
        return 1;
    const double loadAfter = bench::loadAverage();
    const std::vector<Report::Stamp> &lifted = ada.report().lifted;
    bea.order("drain " + (lifted.empty() ? QByteArray() : lifted.back().id.toUtf8()));
    if (!waitFor({&ada, &bea}, [&bea] { return bea.report().complete; }, drainLimitMs + reportLimitMs,
               "Bea's report"))
        return 1;
    ada.leave();
    bea.leave();
    return printFigures(ada.report(), bea.report(), loadBefore, loadAfter) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("seconds"), QStringLiteral("measured time"), QStringLiteral("s"), QStringLiteral("15")});
    options.addOption({QStringLiteral("cameras-off"), QStringLiteral("both turn their cameras off before drawing")});
    options.addOption({QStringLiteral("role"),
                       QStringLiteral("run as one participant, started by the leading process: ada or bea"),
                       QStringLiteral("name")});
    options.addOption({QStringLiteral("room"), QStringLiteral("the room Bea joins"), QStringLiteral("id")});
    options.process(application);
    const int seconds = std::max(1, options.value(QStringLiteral("seconds")).toInt());
    const bool camerasOff = options.isSet(QStringLiteral("cameras-off"));
    const QString role = options.value(QStringLiteral("role"));
    // Standard output carries the figures, and a participant's records.
    setConsoleStream(stderr);

    if (role.isEmpty())
        return lead(seconds, camerasOff);
    // As the application itself starts: the backend that suits this machine.
    chooseGraphicsBackend();
    if (role == QLatin1String("ada"))
        return drawAsAda(seconds, camerasOff);
    if (role == QLatin1String("bea") && options.isSet(QStringLiteral("room")))
        return watchAsBea(options.value(QStringLiteral("room")), camerasOff);
    std::fprintf(stderr, "--role is ada, or bea with --room\n");
    return 2;
}
