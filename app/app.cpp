/*
 * Turns a route string and an optional argument object into the page shown now, and gives that
 * page to QML as a map. Construction and the navigation methods all end in _generateRoute, which
 * picks the screen from the path and takes from the argument what a path cannot carry. Later route
 * changes go through _replace, whose signal makes QML read page() again. The media service stays
 * out of the map and waits in _page until takeMeetingService() collects it.
 */
#include "app/app.h"

#include "platform/async/engine_provisions.h"

#include <utility>

namespace corvane {

MyApp::MyApp(QUrl startLocation, QObject *parent) : QObject(parent), _startLocation(std::move(startLocation))
{
    _page = _generateRoute(initialRouteFor(_startLocation), std::monostate{});
}

MyApp *MyApp::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return providedByEngine<MyApp>(qmlEngine);
}

QString MyApp::initialRouteFor(const QUrl &startLocation)
{
    const QString fragment = startLocation.fragment(QUrl::FullyEncoded);
    // Only a fragment that starts with "/" counts as a route: "#/room/abc" gives "/room/abc",
    // while "#top" falls through to the path.
    if (fragment.startsWith(QLatin1Char('/')))
        return fragment;
    const QString path = startLocation.path(QUrl::FullyEncoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

MyApp::Page MyApp::_generateRoute(const std::optional<QString> &name, const RouteArgument &argument)
{
    // As address path segments: no empty leading segment, a trailing "/" gives a
    // trailing empty one, escapes decoded, query and fragment ignored.
    const QUrl address(name.value_or(QStringLiteral("/")));
    QString path = address.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    QStringList segments = path.isEmpty() ? QStringList() : path.split(QLatin1Char('/'));
    // Decoding after the split keeps an escaped slash inside its segment: "/room/a%2Fb" gives
    // "room" and "a/b".
    for (QString &segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());

    if (segments.size() == 2 && segments[0] == QLatin1String("room"))
        return _buildPreJoinRoute(segments[1], argument);
    if (segments.size() == 2 && segments[0] == QLatin1String("meeting")) {
        // Without the argument, as when a link is followed, there is no participant name or
        // service, so the same room opens at pre-join instead.
        if (const auto *meeting = std::get_if<MeetingScreenArgs>(&argument))
            return Page{Screen::Meeting, meeting->roomId, std::nullopt, meeting->participantName, meeting->service};
        return _buildPreJoinRoute(segments[1], argument);
    }
    // Any other shape lands on the create-room screen, including "/room/abc/", whose trailing
    // empty segment makes three.
    return Page{};
}

MyApp::Page MyApp::_buildPreJoinRoute(const QString &roomId, const RouteArgument &argument)
{
    Page page{Screen::PreJoin, roomId, std::nullopt, {}, {}};
    if (const auto *preJoin = std::get_if<PreJoinScreenArgs>(&argument))
        page.initialRoom = preJoin->room;
    return page;
}

void MyApp::_replace(const QString &route, const RouteArgument &argument)
{
    // The page must be complete before the signal, because directly connected handlers read it
    // during the emit.
    _page = _generateRoute(route, argument);
    emit pageChanged();
}

void MyApp::navigate(const QString &route)
{
    _replace(route, std::monostate{});
}

void MyApp::openCreatedRoom(const MeetingRoom &room)
{
    _replace(QStringLiteral("/room/") + room.roomId(), PreJoinScreenArgs{room});
}

void MyApp::openMeeting(const QString &roomId, const QString &participantName, PreJoinScreenState *visit)
{
    openMeeting(roomId, participantName, visit ? visit->takeService() : nullptr);
}

MediasoupService *MyApp::takeMeetingService()
{
    if (_page.screen != Screen::Meeting)
        return nullptr;
    // Clearing the pointer makes a second call return null. The parent set by openMeeting is
    // unchanged here.
    return std::exchange(_page.service, nullptr);
}

void MyApp::openMeeting(const QString &roomId, const QString &participantName, MediasoupService *service)
{
    // Keep the service alive while the pre-join page, its owner until now, goes away.
    if (service)
        service->setParent(this);
    _replace(QStringLiteral("/meeting/") + roomId, MeetingScreenArgs{roomId, participantName, service});
}

QVariantMap MyApp::page() const
{
    // The inputs the route gives its screen, by the screen's property names.
    QVariantMap inputs;
    QString screen;
    switch (_page.screen) {
    case Screen::CreateRoom:
        screen = QStringLiteral("createRoom");
        break;
    case Screen::PreJoin:
        screen = QStringLiteral("preJoin");
        inputs.insert(QStringLiteral("roomId"), _page.roomId);
        // The key is absent, not null, when the route brought no room.
        if (_page.initialRoom)
            inputs.insert(QStringLiteral("initialRoom"), QVariant::fromValue(*_page.initialRoom));
        break;
    case Screen::Meeting:
        screen = QStringLiteral("meeting");
        inputs.insert(QStringLiteral("roomId"), _page.roomId);
        inputs.insert(QStringLiteral("participantName"), _page.participantName);
        break;
    }
    return {{QStringLiteral("screen"), screen}, {QStringLiteral("inputs"), inputs}};
}

} // namespace corvane
