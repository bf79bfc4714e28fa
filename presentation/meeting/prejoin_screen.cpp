#include "presentation/meeting/prejoin_screen.h"

#include "platform/async/errors.h"

namespace corvane {

PreJoinScreenState::PreJoinScreenState(QObject *parent) : QObject(parent) {}

void PreJoinScreenState::setServices(MediasoupServiceFactory *services)
{
    if (_services == services)
        return;
    _services = services;
    // One service per visit, owned by this screen until it is handed to the meeting.
    if (!_service && _services)
        _service = _services->create(this);
    emit servicesChanged();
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
    if (room.canConvert<MeetingRoom>() && room.metaType() == QMetaType::fromType<MeetingRoom>())
        initial = room.value<MeetingRoom>();
    if (_initialRoom == initial)
        return;
    _initialRoom = initial;
    emit initialRoomChanged();
}

void PreJoinScreenState::_setPreparing(bool preparing)
{
    if (_isPreparing == preparing)
        return;
    _isPreparing = preparing;
    emit isPreparingChanged();
}

void PreJoinScreenState::_setRoom(const std::optional<MeetingRoom> &room)
{
    if (_room == room)
        return;
    _room = room;
    emit roomChanged();
}

void PreJoinScreenState::_setRoomError(const QString &error)
{
    if (_roomError == error)
        return;
    _roomError = error;
    emit roomErrorChanged();
}

void PreJoinScreenState::prepare()
{
    if (_service)
        _prepare();
}

QCoro::Task<> PreJoinScreenState::_prepare()
{
    _setPreparing(true);
    _setRoom(_initialRoom);
    _setRoomError({});
    const QPointer<PreJoinScreenState> self(this);
    std::optional<MeetingRoom> checked;
    QString failure;
    try {
        checked = co_await _service->getRoom(_roomId);
    } catch (const std::exception &error) {
        failure = withoutStatePrefix(displayTextOf(error));
    }
    if (!self)
        co_return;
    if (checked)
        _setRoom(checked);
    else if (!_room)
        // A record handed over by the create-room screen keeps the room joinable.
        _setRoomError(failure);
    _setPreparing(false);
}

} // namespace corvane
