#pragma once

#include "models/meeting_room.h"
#include "services/mediasoup_service.h"
#include "presentation/meeting/prejoin_screen.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <variant>

class QQmlEngine;
class QJSEngine;

namespace corvane {

// The root of the application: the start location, the route table and the page
// shown now. Every navigation replaces the page, so there is no way back.
class MyApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantMap page READ page NOTIFY pageChanged)
    Q_PROPERTY(QUrl startLocation READ startLocation CONSTANT)

public:
    enum class Screen { CreateRoom, PreJoin, Meeting };

    // What a route resolves to: the screen and the inputs the route gives it.
    struct Page {
        Screen screen = Screen::CreateRoom;
        QString roomId;
        std::optional<MeetingRoom> initialRoom;
        QString participantName;
        QPointer<MediasoupService> service;
    };

    explicit MyApp(QUrl startLocation, QObject *parent = nullptr);

    static MyApp *create(QQmlEngine *qmlEngine, QJSEngine *);

    // A link's fragment names the route; otherwise the path does; otherwise "/".
    static QString initialRouteFor(const QUrl &startLocation);

    QVariantMap page() const;
    QUrl startLocation() const { return _startLocation; }

    // Opens a route named by the user or a link, with no argument object.
    Q_INVOKABLE void navigate(const QString &route);
    // The create-room screen's continue action.
    Q_INVOKABLE void openCreatedRoom(const corvane::MeetingRoom &room);
    // The pre-join screen's join action: the visit's service goes to the meeting, which
    // then owns it.
    Q_INVOKABLE void openMeeting(const QString &roomId, const QString &participantName,
                                 corvane::PreJoinScreenState *visit);
    void openMeeting(const QString &roomId, const QString &participantName, MediasoupService *service);
    // The meeting screen's side: the service of the meeting page shown now, once.
    MediasoupService *takeMeetingService();

signals:
    void pageChanged();

private:
    struct PreJoinScreenArgs {
        MeetingRoom room;
    };
    struct MeetingScreenArgs {
        QString roomId;
        QString participantName;
        QPointer<MediasoupService> service;
    };
    using RouteArgument = std::variant<std::monostate, PreJoinScreenArgs, MeetingScreenArgs>;

    static Page _generateRoute(const std::optional<QString> &name, const RouteArgument &argument);
    static Page _buildPreJoinRoute(const QString &roomId, const RouteArgument &argument);
    void _replace(const QString &route, const RouteArgument &argument);

    friend class TestRoutes;

    QUrl _startLocation;
    Page _page;
};

} // namespace corvane
