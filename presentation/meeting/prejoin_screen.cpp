/*
 * Runs the screen a user passes before a meeting: it checks the room and shows a camera preview
 * with a microphone level bar. classBegin or setServices supplies the factory and through it the
 * service, without which prepare does nothing. _prepare then awaits the preview renderer, the room
 * check and the local preview in turn, and canJoin reads the outcome from _room, _previewError and
 * the two progress flags. joinMeeting just emits joinRequested; takeService marks the service as
 * handed over, so that the destructor leaves it connected.
 */
#include "presentation/meeting/prejoin_screen.h"

#include "platform/async/engine_provisions.h"
#include "platform/async/errors.h"

#include <algorithm>

namespace corvane {

PreJoinScreenState::PreJoinScreenState(QObject *parent)
    : QObject(parent), _previewRenderer(std::make_unique<webrtc::VideoRenderer>())
{
    // hasPreview depends on the renderer's source, so a change of source must also notify the
    // properties bound to changed.
    QObject::connect(_previewRenderer.get(), &webrtc::VideoRenderer::sourceChanged, this, &PreJoinScreenState::changed);
    _meterTicks.setInterval(50);
    QObject::connect(&_meterTicks, &QTimer::timeout, this, &PreJoinScreenState::_readMicrophoneLevel);
}

PreJoinScreenState::~PreJoinScreenState()
{
    _previewRenderer->dispose();
    // After takeService the meeting works with this same service and its open stream;
    // disconnecting it here would cut that meeting off.
    if (_service && !_serviceHandedOver)
        _service->disconnect();
}

void PreJoinScreenState::classBegin()
{
    setServices(providedByEngine<MediasoupServiceFactory>(qmlEngine(this)));
}

void PreJoinScreenState::setServices(MediasoupServiceFactory *services)
{
    _services = services;
    // One service per visit, owned by this screen until the meeting takes it.
    if (!_service && _services) {
        _service = _services->create(this);
        _devicePickers.setService(_service);
    }
}

MediasoupService *PreJoinScreenState::takeService()
{
    _serviceHandedOver = true;
    return _service;
}

void PreJoinScreenState::setRoomId(const QString &roomId)
{
    if (_roomId == roomId)
        return;
    _roomId = roomId;
    emit roomIdChanged();
}

QVariant PreJoinScreenState::initialRoom() const
{
    return _initialRoom ? QVariant::fromValue(*_initialRoom) : QVariant();
}

void PreJoinScreenState::setInitialRoom(const QVariant &room)
{
    std::optional<MeetingRoom> initial;
    // A variant that holds something other than a MeetingRoom, an invalid one included, counts as
    // no room; no conversion is tried.
    if (room.metaType() == QMetaType::fromType<MeetingRoom>())
        initial = room.value<MeetingRoom>();
    if (_initialRoom == initial)
        return;
    _initialRoom = initial;
    // Known at once: the status line shows the room's time before any check.
    if (!_room)
        _room = initial;
    emit initialRoomChanged();
    emit changed();
}

void PreJoinScreenState::setName(const QString &name)
{
    if (_name == name)
        return;
    _name = name;
    emit nameChanged();
    emit changed();
}

bool PreJoinScreenState::hasPreview() const
{
    return _service && _service->localStream() && _previewRenderer->hasSource();
}

bool PreJoinScreenState::cameraReady() const
{
    return _service && _service->localStream() && !_service->localStream()->videoTracks().isEmpty();
}

bool PreJoinScreenState::microphoneReady() const
{
    return _service && _service->localStream() && !_service->localStream()->audioTracks().isEmpty();
}

bool PreJoinScreenState::canJoin() const
{
    // A failed room check does not block joining by itself: what counts is whether _room holds a
    // record. A name of spaces trims to nothing and does block.
    return !_isPreparing && !_isJoining && _previewError.isEmpty() && _room && !_name.trimmed().isEmpty();
}

void PreJoinScreenState::prepare()
{
    if (_service)
        _prepare();
}

QCoro::Task<> PreJoinScreenState::_prepare()
{
    _isPreparing = true;
    // A retry starts again from the handed-over record, so the result of an earlier check does not
    // outlive a later failed one.
    _room = _initialRoom;
    _roomError.clear();
    _previewError.clear();
    emit changed();
    const QPointer<PreJoinScreenState> self(this);

    // A retry after a successful start skips this step; after a failed one the flag is still false
    // and the renderer is initialized again.
    if (!_rendererReady) {
        try {
            QCoro::Task<> initializing = _previewRenderer->initialize();
            co_await std::move(initializing);
        } catch (const std::exception &error) {
            // Nothing else is tried: the preview box keeps its placeholder.
            qWarning("Preview surface unavailable: %s", qPrintable(displayTextOf(error)));
            if (self) {
                _isPreparing = false;
                emit changed();
            }
            co_return;
        }
        if (!self)
            co_return;
        _rendererReady = true;
    }

    // The room check and the preview run one after the other, never together.
    try {
        QCoro::Task<MeetingRoom> checking = _service->getRoom(_roomId);
        const MeetingRoom checked = co_await std::move(checking);
        if (!self)
            co_return;
        _room = checked;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // A record handed over by the create-room screen keeps the room joinable.
        if (!_room)
            _roomError = withoutStatePrefix(displayTextOf(error));
    }
    emit changed();

    try {
        QCoro::Task<webrtc::StreamPtr> previewing = _service->prepareLocalPreview();
        const webrtc::StreamPtr stream = co_await std::move(previewing);
        // A stream that arrives after the screen closed stays with the service, which
        // the screen's disposal has already disconnected; it is never attached here.
        if (!self)
            co_return;
        _previewRenderer->setSourceStream(stream);
        _meterMicrophone(stream);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        _previewError = displayTextOf(error);
    }
    _isPreparing = false;
    emit changed();
}

void PreJoinScreenState::joinMeeting()
{
    const QString trimmed = _name.trimmed();
    if (!canJoin() || trimmed.isEmpty())
        return;
    _isJoining = true;
    // Metering ends before the request goes out: the timer stops and the bar falls to 0 while the
    // meeting opens.
    _meterMicrophone(nullptr);
    emit changed();
    emit joinRequested(_roomId, trimmed);
}

void PreJoinScreenState::_meterMicrophone(const webrtc::StreamPtr &stream)
{
    const bool hasMicrophone = stream && !stream->audioTracks().isEmpty();
    _microphoneMeter = hasMicrophone ? std::make_unique<webrtc::AudioLevelMeter>(stream->audioTracks().first()) : nullptr;
    if (hasMicrophone) {
        _meterTicks.start();
    } else {
        _meterTicks.stop();
        _microphoneLevel = 0;
        emit microphoneLevelChanged();
    }
}

void PreJoinScreenState::_readMicrophoneLevel()
{
    // Up at once, down gently: a bar that drops to nothing between two syllables is
    // hard to read.
    constexpr double fallPerTick = 0.08;
    // The meter exists here because _meterMicrophone starts the timer after creating it and stops
    // the timer in the same call that drops it.
    const double heard = webrtc::AudioLevelMeter::meterFraction(_microphoneMeter->takeLevelDb());
    // From 0.50 with 0.10 heard, the bar goes to 0.42, then 0.34. From 0.05 in silence the fall
    // would give -0.03, and the 0.0 holds it at zero.
    const double level = std::max({heard, _microphoneLevel - fallPerTick, 0.0});
    if (level == _microphoneLevel)
        return;
    _microphoneLevel = level;
    emit microphoneLevelChanged();
}

} // namespace corvane
