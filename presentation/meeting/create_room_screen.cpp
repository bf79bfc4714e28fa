/*
 * Creates a room through a short-lived service, and converts between room ids, shareable links and
 * in-app routes. A creation runs as a coroutine that publishes either the room or an error text,
 * with the creating flag raised throughout. Links put the id behind "#/room/", and the input
 * parser looks for that same marker, so the two must change together.
 */
#include "presentation/meeting/create_room_screen.h"

#include "platform/async/engine_provisions.h"
#include "platform/async/errors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include <memory>

namespace corvane {

CreateRoomScreenState::CreateRoomScreenState(QObject *parent) : QObject(parent) {}

void CreateRoomScreenState::classBegin()
{
    // The engine is looked up here because an object made by QML does not have its context yet in
    // its constructor.
    setServices(providedByEngine<MediasoupServiceFactory>(qmlEngine(this)));
}

void CreateRoomScreenState::setStartLocation(const QUrl &startLocation)
{
    if (_startLocation == startLocation)
        return;
    _startLocation = startLocation;
    emit startLocationChanged();
    // A created room's link is built from the start location, so whatever shows the room must be
    // refreshed too.
    if (_room)
        emit roomChanged();
}

void CreateRoomScreenState::_setCreating(bool creating)
{
    if (_creating == creating)
        return;
    _creating = creating;
    emit creatingChanged();
}

void CreateRoomScreenState::_setErrorText(const QString &errorText)
{
    if (_errorText == errorText)
        return;
    _errorText = errorText;
    emit errorTextChanged();
}

void CreateRoomScreenState::createRoom()
{
    // The button is disabled while a request runs; a second call is refused all the same.
    if (_creating || !_services)
        return;
    _createRoom();
}

QCoro::Task<> CreateRoomScreenState::_createRoom()
{
    // Raised before the first suspension, so a second createRoom() is already refused while this
    // one waits.
    _setCreating(true);
    _setErrorText({});
    const QPointer<CreateRoomScreenState> self(this);
    // Owned by the coroutine, so the service lives through the wait even if the screen is
    // destroyed meanwhile.
    const std::unique_ptr<MediasoupService> service(_services->create());
    std::optional<MeetingRoom> created;
    QString failure;
    try {
        QCoro::Task<MeetingRoom> creating = service->createRoom();
        created = co_await std::move(creating);
    } catch (const std::exception &error) {
        failure = withoutStatePrefix(displayTextOf(error));
    }
    if (!self)
        co_return;
    // The optional decides the outcome, not the failure text, which could be empty. After a
    // failure an earlier room stays in place.
    if (created) {
        _room = created;
        emit roomChanged();
    } else {
        _setErrorText(failure);
    }
    // Lowered last, so that the room or the error is already there when creatingChanged is
    // emitted.
    _setCreating(false);
}

void CreateRoomScreenState::copyRoomLink()
{
    if (!_room)
        return;
    QGuiApplication::clipboard()->setText(buildRoomLink(_startLocation, _room->roomId()));
    emit linkCopied();
}

QString CreateRoomScreenState::buildRoomLink(const QUrl &startLocation, const QString &roomId)
{
    const QString fragmentLink = QStringLiteral("#/room/") + roomId;
    const QString authority = startLocation.authority(QUrl::FullyEncoded);
    // A location without a host, such as a local file, yields just the fragment.
    if (authority.isEmpty())
        return fragmentLink;
    QString path = startLocation.path(QUrl::FullyEncoded);
    // The path "/app" becomes "/app/", so the link ends in "/app/#/room/" plus the id; a query is
    // dropped.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return startLocation.scheme() + QStringLiteral("://") + authority + path + fragmentLink;
}

std::optional<QString> CreateRoomScreenState::roomIdFromInput(const QString &input)
{
    static const QString linkMarker = QStringLiteral("#/room/");
    QString id = input.trimmed();
    // Only the part after the last marker counts, and only it is percent-decoded; a bare id is
    // taken literally.
    if (const auto at = id.lastIndexOf(linkMarker); at >= 0)
        id = QUrl::fromPercentEncoding(id.mid(at + linkMarker.size()).toUtf8());
    // A room id is one route segment: nothing that would end or split it.
    static const QRegularExpression notAnId(QStringLiteral("[\\s/#?]"));
    // Checked after decoding, so "#/room/a%2Fb" is refused for its slash.
    if (id.isEmpty() || id.contains(notAnId))
        return std::nullopt;
    return id;
}

QString CreateRoomScreenState::routeForRoomInput(const QString &input) const
{
    const auto id = roomIdFromInput(input);
    // Encoding keeps the id one segment: a typed "a%b" gives "/room/a%25b". Refused input gives an
    // empty route.
    return id ? QStringLiteral("/room/") + QString::fromLatin1(QUrl::toPercentEncoding(*id)) : QString();
}

} // namespace corvane
