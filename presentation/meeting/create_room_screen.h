#pragma once

#include "models/meeting_room.h"
#include "services/mediasoup_service_factory.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>

#include <optional>

namespace corvane {

// State of the create-room screen: one short-lived service per create request, the
// room created last and the text of the last failure.
class CreateRoomScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QUrl startLocation READ startLocation WRITE setStartLocation NOTIFY startLocationChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY creatingChanged)
    Q_PROPERTY(bool hasRoom READ hasRoom NOTIFY roomChanged)
    Q_PROPERTY(corvane::MeetingRoom room READ room NOTIFY roomChanged)
    Q_PROPERTY(QString roomLink READ roomLink NOTIFY roomChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit CreateRoomScreenState(QObject *parent = nullptr);

    // Built by an engine, the state takes the factory the application provided to it.
    void classBegin() override;
    void componentComplete() override {}

    MediasoupServiceFactory *services() const { return _services; }
    void setServices(MediasoupServiceFactory *services) { _services = services; }
    QUrl startLocation() const { return _startLocation; }
    void setStartLocation(const QUrl &startLocation);

    bool creating() const { return _creating; }
    bool hasRoom() const { return _room.has_value(); }
    MeetingRoom room() const { return _room.value_or(MeetingRoom()); }
    QString roomLink() const { return _room ? buildRoomLink(_startLocation, _room->roomId()) : QString(); }
    QString errorText() const { return _errorText; }

    // The shareable link of a room: the fragment route, behind the start location
    // when that has an authority (host and port).
    static QString buildRoomLink(const QUrl &startLocation, const QString &roomId);

    // The room id a user typed or pasted: a bare id, or a link that ends in
    // "#/room/<id>". Absent when the text is neither.
    static std::optional<QString> roomIdFromInput(const QString &input);

    Q_INVOKABLE void createRoom();
    Q_INVOKABLE void copyRoomLink();
    // The pre-join route for what the user entered, or an empty text when it names no room.
    Q_INVOKABLE QString routeForRoomInput(const QString &input) const;

signals:
    void startLocationChanged();
    void creatingChanged();
    void roomChanged();
    void errorTextChanged();
    void linkCopied();

private:
    QCoro::Task<> _createRoom();
    void _setCreating(bool creating);
    void _setErrorText(const QString &errorText);

    QPointer<MediasoupServiceFactory> _services;
    QUrl _startLocation;
    bool _creating = false;
    std::optional<MeetingRoom> _room;
    QString _errorText;
};

} // namespace corvane
