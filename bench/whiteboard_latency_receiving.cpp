// Bea's side of the whiteboard latency benchmark: she joins Ada's room and watches the
// strokes reach her board and her screen.

#include "bench_support.h"
#include "whiteboard_latency.h"
#include "whiteboard_latency_participant.h"

#include <QHash>

#include <cstdio>

namespace corvane::bench::whiteboard_latency {

namespace {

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

} // namespace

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

} // namespace corvane::bench::whiteboard_latency
