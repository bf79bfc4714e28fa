// The meeting screen's side of the whiteboard: what a gesture sends and when (on a
// clock of the test's own), the pen and the eraser, what closing and clearing drop, and
// what a stroke the server refuses leaves.
#include "app/meeting_screen.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace corvane {

namespace {

// Timeouts that fire only when the test moves time on.
class ManualClock {
public:
    std::function<std::unique_ptr<QObject>(std::chrono::milliseconds, std::function<void()>)> starter()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            auto handle = std::make_unique<QObject>();
            _pending.append({_now + delay.count(), handle.get(), std::move(fire)});
            return handle;
        };
    }

    qint64 now() const { return _now; }

    // Fires every live timeout due by `time`, in order, each at its own moment.
    void advanceTo(qint64 time)
    {
        for (;;) {
            const auto due = std::min_element(_pending.begin(), _pending.end(),
                                              [](const Timeout &a, const Timeout &b) { return a.due < b.due; });
            if (due == _pending.end() || due->due > time)
                break;
            const Timeout timeout = *due;
            _pending.erase(due);
            if (!timeout.handle)
                continue; // cancelled
            _now = timeout.due;
            timeout.fire();
        }
        _now = time;
    }

private:
    struct Timeout {
        qint64 due;
        QPointer<QObject> handle;
        std::function<void()> fire;
    };
    qint64 _now = 0;
    QList<Timeout> _pending;
};

struct Sent {
    qint64 at;
    qsizetype points;
    bool isFinal;
    bool operator==(const Sent &) const = default;
};

char *toString(const Sent &sent)
{
    return qstrdup(QStringLiteral("%1 ms: %2 points%3").arg(sent.at).arg(sent.points).arg(sent.isFinal ? ", final" : "")
                       .toUtf8()
                       .constData());
}

} // namespace
} // namespace corvane

Q_DECLARE_METATYPE(corvane::Sent)

namespace corvane {
namespace {

} // namespace

class TestMeetingWhiteboard : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aGestureSendsTheWholeStrokeAtMostEvery48Ms_data();
    void aGestureSendsTheWholeStrokeAtMostEvery48Ms();
    void pointsCloserThanTheThresholdAreDropped();
    void nothingIsDrawnWhileTheBoardIsClosed();
    void closingAndClearingEndTheLocalStrokeWithoutAFinalMessage();
    void penAndEraser();
    void strokeIdsAreTimeAndRandomHex();
    void aRefusedStrokeStaysDrawnWithOneNotice();

private:
    // A point at `x` across the middle of a 1000 x 600 board.
    void start(qreal x) { _screen->_startWhiteboardStroke(QPointF(x, 300), _board); }
    void extend(qreal x) { _screen->_extendWhiteboardStroke(QPointF(x, 300), _board); }

    const QSizeF _board{1000, 600};
    std::unique_ptr<MeetingScreenState> _screen;
    ManualClock _clock;
    QList<Sent> _sent;
    QList<WhiteboardStroke> _sentStrokes;
};

void TestMeetingWhiteboard::init()
{
    _clock = ManualClock();
    _sent.clear();
    _sentStrokes.clear();
    _screen = std::make_unique<MeetingScreenState>();
    _screen->_startTimeout = _clock.starter();
    _screen->_sendWhiteboardStroke = [this](const WhiteboardStroke &stroke, bool isFinal) {
        _sent.append({_clock.now(), stroke.points().size(), isFinal});
        _sentStrokes.append(stroke);
    };
    _screen->_applyWhiteboardOpenState(true);
}

void TestMeetingWhiteboard::cleanup()
{
    _screen.reset();
}

void TestMeetingWhiteboard::aGestureSendsTheWholeStrokeAtMostEvery48Ms_data()
{
    QTest::addColumn<qint64>("endAt");
    QTest::addColumn<QList<Sent>>("expected");
    // A point every 10 ms from 10 to 100 ms. Ending late, the last partial message
    // repeats the one before: nothing was added in between.
    QTest::newRow("ends at 300 ms") << qint64(300)
                                    << QList<Sent>{{0, 1, false}, {58, 6, false}, {106, 11, false}, {154, 11, false},
                                                   {300, 11, true}};
    // Ending early cancels the pending partial message.
    QTest::newRow("ends at 100 ms") << qint64(100) << QList<Sent>{{0, 1, false}, {58, 6, false}, {100, 11, true}};
}

void TestMeetingWhiteboard::aGestureSendsTheWholeStrokeAtMostEvery48Ms()
{
    QFETCH(qint64, endAt);
    QFETCH(QList<Sent>, expected);
    start(100);
    for (int step = 1; step <= 10; ++step) {
        _clock.advanceTo(step * 10);
        extend(100 + step * 10);
    }
    _clock.advanceTo(endAt);
    _screen->_finishWhiteboardStroke();
    _clock.advanceTo(1000);
    QCOMPARE(_sent, expected);
    // One stroke throughout, finished here as it was sent.
    for (const WhiteboardStroke &stroke : std::as_const(_sentStrokes))
        QCOMPARE(stroke.id(), _sentStrokes.first().id());
    QCOMPARE(_screen->whiteboardController()->committedStrokes(), QList<WhiteboardStroke>{_sentStrokes.last()});
    QVERIFY(!_screen->whiteboardController()->localActiveStroke());
}

void TestMeetingWhiteboard::pointsCloserThanTheThresholdAreDropped()
{
    start(500);
    // 1.5 px across a 1000 px board is under the threshold; 1.6 px is over it.
    extend(501.5);
    QCOMPARE(_screen->whiteboardController()->localActiveStroke()->points().size(), 1);
    _screen->_finishWhiteboardStroke();
    QCOMPARE(_sent, (QList<Sent>{{0, 1, false}, {0, 1, true}}));

    start(500);
    extend(501.6);
    QCOMPARE(_screen->whiteboardController()->localActiveStroke()->points().size(), 2);
}

void TestMeetingWhiteboard::nothingIsDrawnWhileTheBoardIsClosed()
{
    _screen->_applyWhiteboardOpenState(false);
    start(100);
    extend(200);
    _screen->_finishWhiteboardStroke();
    _clock.advanceTo(1000);
    QVERIFY(_sent.isEmpty());
    QVERIFY(_screen->whiteboardController()->committedStrokes().isEmpty());
}

void TestMeetingWhiteboard::closingAndClearingEndTheLocalStrokeWithoutAFinalMessage()
{
    const WhiteboardStroke finished(QStringLiteral("kept"), {}, 0xFF000000, 0.0045, {{0.1, 0.1}, {0.2, 0.2}});
    _screen->_handleWhiteboardStrokeChanged(finished, true);
    for (const auto &end : std::initializer_list<std::function<void()>>{
             [this] { _screen->_applyWhiteboardOpenState(false); }, [this] { _screen->_handleWhiteboardCleared(); }}) {
        _screen->_applyWhiteboardOpenState(true);
        _sent.clear();
        start(100);
        extend(200);
        end();
        _screen->_finishWhiteboardStroke();
        _clock.advanceTo(_clock.now() + 1000);
        // The start went out; no partial and no final message followed.
        QCOMPARE(_sent.size(), 1);
        QVERIFY(!_screen->whiteboardController()->localActiveStroke());
    }
    // Closing kept the finished strokes; the clear event took them.
    QVERIFY(_screen->whiteboardController()->committedStrokes().isEmpty());
}

void TestMeetingWhiteboard::penAndEraser()
{
    const QColor blue = QColor::fromRgba(0xFF2563EB);
    _screen->_selectWhiteboardColor(blue);
    _screen->_toggleWhiteboardEraser();
    start(100);
    QCOMPARE(_sentStrokes.last().colorValue(), qint64(0xFFFFFFFF));
    QCOMPARE(_sentStrokes.last().widthFactor(), 0.022);
    // The eraser remembers the colour; choosing one turns the eraser off.
    QCOMPARE(_screen->whiteboardColor(), blue);
    _screen->_selectWhiteboardColor(QColor::fromRgba(0xFFDC2626));
    QVERIFY(!_screen->isWhiteboardEraser());
    start(100);
    QCOMPARE(_sentStrokes.last().colorValue(), qint64(0xFFDC2626));
    QCOMPARE(_sentStrokes.last().widthFactor(), 0.0045);
}

void TestMeetingWhiteboard::strokeIdsAreTimeAndRandomHex()
{
    const QString first = _screen->_buildWhiteboardStrokeId();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{16}-[0-9a-f]{16}$")).match(first).hasMatch(), qPrintable(first));
    QVERIFY(_screen->_buildWhiteboardStrokeId() != first);
}

void TestMeetingWhiteboard::aRefusedStrokeStaysDrawnWithOneNotice()
{
    QSignalSpy notices(_screen.get(), &MeetingScreenState::noticeRequested);
    start(100);
    extend(300);
    _screen->_finishWhiteboardStroke();
    const QString refusedId = _sentStrokes.last().id();
    const QString full = QStringLiteral("The whiteboard is full (5000 strokes); clear it to draw more.");
    // The server refuses the partial messages of a stroke as well as its final one.
    for (int message = 0; message < 3; ++message)
        _screen->_handleWhiteboardStrokeRejected(refusedId, full);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("meeting.whiteboard_stroke_rejected"));
    QCOMPARE(notices.first().at(1).toMap(), (QVariantMap{{QStringLiteral("error"), full}}));
    QCOMPARE(_screen->whiteboardController()->committedStrokes(), QList<WhiteboardStroke>{_sentStrokes.last()});

    _screen->_handleWhiteboardStrokeRejected(QStringLiteral("next"), full);
    QCOMPARE(notices.size(), 2);
    // A refusal that names no stroke is shown each time.
    for (int message = 0; message < 2; ++message)
        _screen->_handleWhiteboardStrokeRejected(QString(), full);
    QCOMPARE(notices.size(), 4);
}

} // namespace corvane

QTEST_MAIN(corvane::TestMeetingWhiteboard)
#include "test_meeting_whiteboard.moc"
