// Ada's side of the whiteboard latency benchmark: she opens the room and draws.

#include "bench_support.h"
#include "whiteboard_latency.h"
#include "whiteboard_latency_participant.h"

#include <QTimer>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace corvane::bench::whiteboard_latency {

namespace {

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

} // namespace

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

} // namespace corvane::bench::whiteboard_latency
