#include "app/meeting_screen.h"

#include "platform/async/errors.h"

namespace corvane {
namespace {

// A free coroutine with its own copies: the callback object that starts it may be
// gone before it resumes.
QCoro::Task<> showSelfView(QPointer<MeetingScreenState> self, webrtc::StreamPtr stream, QString peerId)
{
    if (!self || peerId != QLatin1String("local"))
        co_return;
    if (!self->selfRenderer()->isInitialized()) {
        QCoro::Task<> initializing = self->selfRenderer()->initialize();
        co_await std::move(initializing);
    }
    if (self)
        self->selfRenderer()->setSourceStream(std::move(stream));
}

} // namespace

MeetingScreenState::MeetingScreenState(QObject *parent)
    : QObject(parent), _selfRenderer(std::make_unique<webrtc::VideoRenderer>())
{
}

MeetingScreenState::~MeetingScreenState()
{
    _selfRenderer->dispose();
    if (_service) {
        _service->setOnLocalScreenShareStateChanged(nullptr);
        _service->disconnect();
    }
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
    if (_service == service)
        return;
    _service = service;
    if (_service)
        _service->setParent(this);
    emit serviceChanged();
}

QStringList MeetingScreenState::participantNames() const
{
    QStringList names;
    for (const auto &[socketId, name] : _remote)
        names.append(name);
    return names;
}

void MeetingScreenState::start()
{
    if (_started || !_service)
        return;
    _started = true;
    _startConference();
}

QCoro::Task<> MeetingScreenState::_startConference()
{
    const QPointer<MeetingScreenState> self(this);
    ConferenceCallbacks callbacks;
    callbacks.onRemoteStream = [self](webrtc::StreamPtr stream, QString peerId, std::optional<QString>, int, QString) {
        return showSelfView(self, std::move(stream), std::move(peerId));
    };
    callbacks.onPeerMediaStateChanged = [self](QString socketId, std::optional<QString> name, bool, bool, bool, int) {
        if (!self)
            return;
        for (auto &entry : self->_remote) {
            if (entry.first == socketId) {
                entry.second = name.value_or(entry.second);
                emit self->changed();
                return;
            }
        }
        self->_remote.append({socketId, name.value_or(QString())});
        emit self->changed();
    };
    callbacks.onPeerDisconnected = [self](QString socketId) {
        if (!self)
            return;
        self->_remote.removeIf([&socketId](const auto &entry) { return entry.first == socketId; });
        emit self->changed();
    };
    callbacks.onWhiteboardSnapshot = [](WhiteboardSnapshot) -> QCoro::Task<> { co_return; };
    callbacks.onWhiteboardStateChanged = [](bool) {};
    callbacks.onWhiteboardStrokeChanged = [](WhiteboardStroke, bool) {};
    callbacks.onWhiteboardCleared = [] {};

    QCoro::Task<std::optional<QString>> connecting = _service->connect(_roomId, _participantName, std::move(callbacks));
    const std::optional<QString> failure = co_await std::move(connecting);
    if (!self)
        co_return;
    if (failure) {
        emit failed(*failure);
        co_return;
    }
    _joined = true;
    emit changed();
}

} // namespace corvane
