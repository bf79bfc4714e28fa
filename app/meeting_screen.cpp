/*
 * Takes the meeting screen from construction to disposal and keeps its clocks. start() needs a
 * service; it puts the local participant in the roster, starts the clocks and launches the
 * coroutines that prepare the renderers and then connect. Service events come back through
 * callbacks guarded by a weak pointer. _started and _disposed gate the work, so code resuming
 * after a wait checks that the screen is still alive and not disposed before touching members.
 */
#include "app/meeting_screen.h"

#include "app/app.h"
#include "platform/async/engine_provisions.h"
#include "platform/async/errors.h"
#include "platform/async/console.h"

namespace corvane {

namespace {

// The connection belongs to the timer, so the caller has to keep the returned object for the whole
// delay.
std::unique_ptr<QObject> startTimeout(std::chrono::milliseconds delay, std::function<void()> fire)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(fire));
    timer->start(delay);
    return timer;
}

} // namespace

MeetingScreenState::MeetingScreenState(QObject *parent)
    : QObject(parent), _participants(new ParticipantRoster(this)),
      _localRenderer(std::make_unique<webrtc::VideoRenderer>()),
      _screenShareRenderer(std::make_unique<webrtc::VideoRenderer>()), _startTimeout(startTimeout),
      _whiteboardController(new WhiteboardCanvasController(this)),
      _strokeIdRandom(QRandomGenerator::securelySeeded()), _whiteboardColor(QColor::fromRgba(0xFF111827))
{
    _sendWhiteboardStroke = [this](const WhiteboardStroke &stroke, bool isFinal) {
        if (_mediasoupService)
            _mediasoupService->sendWhiteboardStroke(stroke, isFinal);
    };
    _elapsedTimer.setInterval(1000);
    connect(&_elapsedTimer, &QTimer::timeout, this, &MeetingScreenState::_tick);
    // A tile's own flags (pin, screen share, hand) can change what the stage shows.
    connect(_participants, &ParticipantRoster::participantChanged, this, &MeetingScreenState::_requestRebuild);
}

MeetingScreenState::~MeetingScreenState()
{
    // Has to happen here, while the renderers are still members; the QObject base deletes child
    // objects only after this class's members are gone.
    _dispose();
}

void MeetingScreenState::setRoomId(const QString &roomId)
{
    if (_roomId == roomId)
        return;
    _roomId = roomId;
    emit roomIdChanged();
}

void MeetingScreenState::setParticipantName(const QString &name)
{
    if (_participantName == name)
        return;
    _participantName = name;
    emit participantNameChanged();
}

void MeetingScreenState::setService(MediasoupService *service)
{
    if (_mediasoupService == service)
        return;
    // Parenting makes the screen delete the service along with itself. Null is accepted too, and
    // the device pickers are then given null.
    _mediasoupService = service;
    if (_mediasoupService)
        _mediasoupService->setParent(this);
    _devicePickers.setService(_mediasoupService);
}

void MeetingScreenState::start()
{
    // A service set beforehand wins over the one the application holds. If neither yields one,
    // _started stays false and a later call can try again.
    if (!_mediasoupService)
        if (QQmlEngine *engine = qmlEngine(this))
            setService(providedByEngine<MyApp>(engine)->takeMeetingService());
    if (_started || _disposed || !_mediasoupService)
        return;
    _started = true;
    const QPointer<MeetingScreenState> self(this);
    _mediasoupService->setOnLocalScreenShareStateChanged([self](bool isSharing) {
        if (self)
            self->_handleLocalScreenShareStateChanged(isSharing);
    });
    // Goes in before the conference connects, which makes index 0 the local participant;
    // _dispose() and _muteAllRemote() rely on that and skip it.
    _participants->append(new Participant(QString(Participant::localId), _participantName, _participantName));
    emit hostChanged();
    _stopwatch.start();
    _elapsedTimer.start();
    _requestRebuild();
    _initConference();
}

QCoro::Task<> MeetingScreenState::_initConference()
{
    const QPointer<MeetingScreenState> self(this);
    try {
        QCoro::Task<> initializingLocal = _localRenderer->initialize();
        co_await std::move(initializingLocal);
        // The screen may have been deleted during the wait, so self is tested first: reading
        // _disposed from a deleted object would be undefined behaviour.
        if (!self || _disposed)
            co_return;
        QCoro::Task<> initializingShare = _screenShareRenderer->initialize();
        co_await std::move(initializingShare);
    } catch (const std::exception &error) {
        // Without renderers there is nothing to show the conference in.
        consoleLine(QStringLiteral("Main: Renderers could not start: ") + displayTextOf(error));
        co_return;
    }
    if (!self || _disposed || !_mediasoupService)
        co_return;
    Participant *local = _host();
    local->setRenderer(_localRenderer.get());
    local->setStream(_mediasoupService->localStream());
    _localRenderer->setSourceStream(_mediasoupService->localStream());
    _screenShareRenderer->setSourceStream(_mediasoupService->screenShareStream());
    if (local->videoEnabled())
        _startConference();
}

QCoro::Task<> MeetingScreenState::_startConference()
{
    const QPointer<MeetingScreenState> self(this);
    ConferenceCallbacks callbacks;
    // The service may outlive the screen: each callback reaches it only while it lives.
    const auto toScreen = [self](auto handler) {
        return [self, handler](auto &&...arguments) {
            if (self)
                (self.data()->*handler)(std::forward<decltype(arguments)>(arguments)...);
        };
    };
    callbacks.onPeerDisconnected = toScreen(&MeetingScreenState::_removeParticipant);
    callbacks.onPeerMediaStateChanged = toScreen(&MeetingScreenState::_upsertParticipantMediaState);
    // Not built with toScreen, which discards a handler's return value: this one must return a
    // task that finishes with the stream's handling. Arguments taken by value stay alive in the
    // coroutine across waits.
    callbacks.onRemoteStream = [self](webrtc::StreamPtr stream, QString peerId, std::optional<QString> peerName,
                                      int rotation, QString kind) -> QCoro::Task<> {
        if (!self)
            co_return;
        QCoro::Task<> handling = self->_handleRemoteStream(std::move(stream), std::move(peerId), std::move(peerName),
                                                           rotation, std::move(kind));
        co_await std::move(handling);
    };
    callbacks.onWhiteboardSnapshot = [self](WhiteboardSnapshot snapshot) -> QCoro::Task<> {
        if (self)
            self->_applyWhiteboardSnapshot(snapshot);
        co_return;
    };
    callbacks.onWhiteboardStateChanged = toScreen(&MeetingScreenState::_handleWhiteboardStateChanged);
    callbacks.onWhiteboardStrokeChanged = toScreen(&MeetingScreenState::_handleWhiteboardStrokeChanged);
    callbacks.onWhiteboardCleared = toScreen(&MeetingScreenState::_handleWhiteboardCleared);
    callbacks.onConnectionChanged = toScreen(&MeetingScreenState::_handleConnectionChanged);
    callbacks.onLocalTrackEnded = toScreen(&MeetingScreenState::_handleLocalTrackEnded);
    callbacks.onDeviceFallback = toScreen(&MeetingScreenState::_handleDeviceFallback);
    callbacks.onWhiteboardStrokeRejected = toScreen(&MeetingScreenState::_handleWhiteboardStrokeRejected);
    callbacks.onSpeakingChanged = toScreen(&MeetingScreenState::_setSpeaking);

    // Room and name are read at this moment; changing either property later does not reconnect.
    QCoro::Task<std::optional<QString>> connecting =
        _mediasoupService->connect(_roomId, _participantName, std::move(callbacks));
    const std::optional<QString> failure = co_await std::move(connecting);
    // No value means there is no failure to show. Otherwise the screen stays, with a notice and
    // the local video flag off.
    if (!self || !failure || !_inPlace())
        co_return;
    _notify(QStringLiteral("app.error"), {{QStringLiteral("error"), *failure}});
    _host()->setVideoEnabled(false);
    _requestRebuild();
}

QString MeetingScreenState::_formatElapsed(int seconds)
{
    // 3725 seconds split into 1, 2 and 5 and give 01:02:05; 125 seconds have no hours and give
    // 02:05.
    const int hours = seconds / 3600;
    const int minutes = seconds % 3600 / 60;
    const int rest = seconds % 60;
    const auto twoDigits = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (hours == 0)
        return twoDigits(minutes) + u':' + twoDigits(rest);
    return twoDigits(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(rest);
}

void MeetingScreenState::_tick()
{
    if (_inPlace())
        _updateClock(_stopwatch.elapsed());
}

void MeetingScreenState::_updateClock(qint64 nowMs)
{
    // The stopwatch is the source, not a count of ticks, so late ticks add no drift. 2100 and 2900
    // ms both give 2, and the second emits nothing.
    const int seconds = int(nowMs / 1000);
    if (seconds != _elapsedSeconds) {
        _elapsedSeconds = seconds;
        emit elapsedChanged();
    }
    // With the drop at 9800 ms and now at 12500 ms, the 2700 ms between them show as 2 seconds.
    if (isReconnecting())
        _setReconnectingSeconds(int((nowMs - _reconnectingSinceMs) / 1000));
}

void MeetingScreenState::_leaveMeeting()
{
    emit leaveRequested();
}

void MeetingScreenState::_handleLocalScreenShareStateChanged(bool isSharing)
{
    if (!_inPlace())
        return;
    // Updated even when the flag below does not change, since the service's stream may have;
    // without a service the source becomes null.
    _screenShareRenderer->setSourceStream(_mediasoupService ? _mediasoupService->screenShareStream() : nullptr);
    if (_isLocalScreenSharing != isSharing) {
        _isLocalScreenSharing = isSharing;
        emit flagsChanged();
        _requestRebuild();
    }
    if (isSharing)
        _applyWhiteboardOpenState(false);
}

void MeetingScreenState::_dispose()
{
    if (_disposed)
        return;
    // Set before anything is released: from here _inPlace() is false and _requestRebuild() returns
    // at once, so signals raised by the steps below leave the stage alone. Weak pointers to the
    // screen still hold during its destructor, so coroutines test this flag as well.
    _disposed = true;
    _elapsedTimer.stop();
    _stopwatch.invalidate();
    _cancelWhiteboardSync();
    // The disconnect below reports the end of a share: nothing may call back into a
    // screen that is going away.
    if (_mediasoupService)
        _mediasoupService->setOnLocalScreenShareStateChanged(nullptr);
    _localRenderer->dispose();
    _screenShareRenderer->dispose();
    const QList<Participant *> entries = _participants->entries();
    // Starts at 1 because entry 0 draws with _localRenderer, already disposed of above.
    for (qsizetype i = 1; i < entries.size(); ++i)
        _disposeParticipantResources(*entries.at(i));
    if (_mediasoupService)
        _mediasoupService->disconnect();
}

void MeetingScreenState::_requestRebuild()
{
    if (_disposed)
        return;
    // The comparison covers participant pointers and their order, not the participants' own
    // properties, so redundant calls emit nothing.
    StageContent content = _buildStageContent();
    if (content == _stage)
        return;
    _stage = std::move(content);
    emit stageChanged();
}

void MeetingScreenState::_notify(const QString &key, const QVariantMap &arguments)
{
    emit noticeRequested(key, arguments);
}

} // namespace corvane
