// The shared whiteboard on the meeting screen: the server decides what is open and
// which strokes are finished; the screen draws the local stroke at once and sends it
// whole, at most one partial message per 48 ms while it grows.
#include "app/meeting_screen.h"

#include "platform/async/errors.h"


namespace corvane {

namespace {

using namespace std::chrono_literals;

constexpr auto syncInterval = 48ms;
constexpr qint64 eraserColorValue = 0xFFFFFFFF;
constexpr qreal eraserWidthFactor = 0.022;
constexpr qreal penWidthFactor = 0.0045;
// Squared, in board fractions: about 1.6 px across a 1000 px wide board.
constexpr qreal minimumStepSquared = 0.0000025;

} // namespace

void MeetingScreenState::_toggleWhiteboard()
{
    // While a screen is shared the stage belongs to it.
    if (!_mediasoupService || !isWhiteboardAvailable())
        return;
    _applyWhiteboardAnswer(_mediasoupService->setWhiteboardOpen(!_isWhiteboardOpen));
}

QCoro::Task<> MeetingScreenState::_applyWhiteboardAnswer(QCoro::Task<WhiteboardSnapshot> request)
{
    const QPointer<MeetingScreenState> self(this);
    try {
        const WhiteboardSnapshot snapshot = co_await std::move(request);
        // The server's answer decides, not the request.
        if (self && _inPlace())
            _applyWhiteboardSnapshot(snapshot);
    } catch (const std::exception &error) {
        if (self && _inPlace())
            _notify(QStringLiteral("app.error"), {{QStringLiteral("error"), displayTextOf(error)}});
    }
}

void MeetingScreenState::_clearWhiteboard()
{
    if (!_mediasoupService)
        return;
    // The finished strokes stay until the server confirms.
    _dropLocalWhiteboardStroke();
    _whiteboardController->clearTransientStrokes();
    _applyWhiteboardAnswer(_mediasoupService->clearWhiteboard());
}

void MeetingScreenState::_applyWhiteboardSnapshot(const WhiteboardSnapshot &snapshot)
{
    _whiteboardController->replaceCommittedStrokes(snapshot.strokes());
    _applyWhiteboardOpenState(snapshot.isOpen());
}

void MeetingScreenState::_applyWhiteboardOpenState(bool isOpen)
{
    if (_disposed)
        return;
    if (isOpen != _isWhiteboardOpen) {
        _isWhiteboardOpen = isOpen;
        emit flagsChanged();
        _requestRebuild();
    }
    if (!isOpen) {
        // Finished strokes stay, so that reopening shows them at once.
        _dropLocalWhiteboardStroke();
        _whiteboardController->clearTransientStrokes();
    }
}

void MeetingScreenState::_handleWhiteboardStateChanged(bool isOpen)
{
    _applyWhiteboardOpenState(isOpen);
}

void MeetingScreenState::_handleWhiteboardStrokeChanged(const WhiteboardStroke &stroke, bool isFinal)
{
    if (isFinal)
        _whiteboardController->commitStroke(stroke);
    else
        _whiteboardController->upsertRemoteActiveStroke(stroke);
}

void MeetingScreenState::_handleWhiteboardCleared()
{
    _dropLocalWhiteboardStroke();
    _whiteboardController->clearAllStrokes();
}

void MeetingScreenState::_handleWhiteboardStrokeRejected(const QString &strokeId, const QString &error)
{
    // The stroke stays drawn here: taking it back would surprise more than it helps.
    // A refusal that names no stroke cannot be told apart from the last one.
    if (_disposed || (!strokeId.isEmpty() && strokeId == _lastRejectedStrokeId))
        return;
    _lastRejectedStrokeId = strokeId;
    _notify(QStringLiteral("meeting.whiteboard_stroke_rejected"), {{QStringLiteral("error"), error}});
}

void MeetingScreenState::_selectWhiteboardColor(const QColor &color)
{
    _whiteboardColor = color;
    _isWhiteboardEraser = false;
    emit whiteboardToolChanged();
}

void MeetingScreenState::_toggleWhiteboardEraser()
{
    _isWhiteboardEraser = !_isWhiteboardEraser;
    emit whiteboardToolChanged();
}

QString MeetingScreenState::_buildWhiteboardStrokeId()
{
    QString random;
    for (int group = 0; group < 4; ++group)
        random += QStringLiteral("%1").arg(_strokeIdRandom.bounded(65536), 4, 16, QLatin1Char('0'));
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    return QString::number(micros) + u'-' + random;
}

void MeetingScreenState::_startWhiteboardStroke(QPointF position, QSizeF boardSize)
{
    if (!_isWhiteboardOpen)
        return;
    const WhiteboardStroke stroke(_buildWhiteboardStrokeId(), QString(),
                                  _isWhiteboardEraser ? eraserColorValue : qint64(_whiteboardColor.rgba()),
                                  _isWhiteboardEraser ? eraserWidthFactor : penWidthFactor,
                                  {WhiteboardPoint::fromOffset(position, boardSize)});
    _activeLocalStroke = stroke;
    _whiteboardController->setLocalActiveStroke(stroke);
    _cancelWhiteboardSync();
    _sendWhiteboardStroke(stroke, false);
}

void MeetingScreenState::_extendWhiteboardStroke(QPointF position, QSizeF boardSize)
{
    if (!_isWhiteboardOpen || !_activeLocalStroke || _activeLocalStroke->points().isEmpty())
        return;
    const WhiteboardPoint point = WhiteboardPoint::fromOffset(position, boardSize);
    const WhiteboardPoint &last = _activeLocalStroke->points().last();
    const qreal dx = point.x() - last.x();
    const qreal dy = point.y() - last.y();
    if (dx * dx + dy * dy < minimumStepSquared)
        return;
    QList<WhiteboardPoint> points = _activeLocalStroke->points();
    points.append(point);
    _activeLocalStroke = _activeLocalStroke->copyWith(std::move(points));
    _whiteboardController->setLocalActiveStroke(*_activeLocalStroke);
    _scheduleWhiteboardSync();
}

void MeetingScreenState::_finishWhiteboardStroke()
{
    if (!_activeLocalStroke || _activeLocalStroke->points().isEmpty())
        return;
    _cancelWhiteboardSync();
    const WhiteboardStroke stroke = *std::exchange(_activeLocalStroke, std::nullopt);
    _whiteboardController->commitStroke(stroke);
    _sendWhiteboardStroke(stroke, true);
}

void MeetingScreenState::_scheduleWhiteboardSync()
{
    if (!_activeLocalStroke)
        return;
    if (_whiteboardSyncTimer) {
        _whiteboardSyncPending = true;
        return;
    }
    _whiteboardSyncTimer = _startTimeout(syncInterval, [this] {
        // Destroying the timer from its own signal is not allowed: it goes later.
        std::exchange(_whiteboardSyncTimer, nullptr).release()->deleteLater();
        if (_activeLocalStroke && !_activeLocalStroke->points().isEmpty())
            _sendWhiteboardStroke(*_activeLocalStroke, false);
        if (std::exchange(_whiteboardSyncPending, false))
            _scheduleWhiteboardSync();
    });
}

void MeetingScreenState::_cancelWhiteboardSync()
{
    _whiteboardSyncPending = false;
    _whiteboardSyncTimer.reset();
}

void MeetingScreenState::_dropLocalWhiteboardStroke()
{
    _cancelWhiteboardSync();
    _activeLocalStroke.reset();
}

} // namespace corvane
