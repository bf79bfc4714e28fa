#pragma once

// What Ada's and Bea's processes have in common: the leader's orders on standard
// input and the records for it on standard output, the application in its window,
// and what that window manages.

#include "app/composition_root.h"
#include "app/meeting_screen.h"
#include "app/whiteboard_canvas.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::bench::whiteboard_latency {

// What the leading process says to this one, a line at a time on standard input:
// "start" once both participants are ready, then to Bea "drain STROKE", STROKE being
// Ada's last one (nothing when she drew none). The end of the input means the run is
// over, or the leader is gone: time to leave.
class Orders {
public:
    Orders();

    // Waits for the next order; when it is `word`, gives what follows the word on its
    // line, otherwise (another order, or the end of the input) nothing.
    std::optional<QByteArray> expect(const QByteArray &word);
    void waitForTheEnd();

private:
    std::optional<QByteArray> _next();
    void _read();

    QSocketNotifier _notifier{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray _pending;
    QList<QByteArray> _lines;
    bool _ended = false;
};

// Records and words for the leading process; it reads them in Report::take.
void say(const char *line);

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

    bool show(QPoint position);
    // Joins the room as `name`, meets the other participant, turns the camera off if
    // asked, opens the whiteboard if `opensBoard` (or waits for the other to), and lets
    // the board settle. Gives the board's surface; none, with the reason said, when a
    // step does not happen in time.
    QQuickItem *meetAtTheBoard(const QString &roomId, const QString &name, bool camerasOff, bool opensBoard);
    WhiteboardCanvasController &board() const { return *meeting->whiteboardController(); }
    void close();
};

// Which synchronisation of the scene each frame of a window was made from, and when it
// was swapped. A frame synchronised before the board changed may still swap after the
// change, without it: what shows a change is the first frame synchronised after it.
class FrameLog {
public:
    explicit FrameLog(QQuickWindow &window);

    // Synchronisations begun so far. On the UI thread none is under way.
    quint64 syncs() const { return _state->syncs; }
    // When the first frame synchronised after `syncsBefore` synchronisations was swapped;
    // -1 while there is none.
    qint64 swappedAfter(quint64 syncsBefore) const;
    // How long each synchronisation begun between `from` and `to` held the UI thread:
    // the scene's changes taken over, the board's paint among them.
    std::vector<double> synchronisationsMs(qint64 from, qint64 to) const;
    double framesPerSecond(qint64 from, qint64 to) const;
    bool rendersOnItsOwnThread() const;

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
void reportWindow(const QQuickWindow &window, const FrameLog &frames, qint64 from, double cpuBefore);

} // namespace corvane::bench::whiteboard_latency
