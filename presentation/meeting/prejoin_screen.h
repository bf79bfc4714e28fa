#pragma once

#include "models/meeting_room.h"
#include "services/mediasoup_service_factory.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvane {

// State of the pre-join screen. It creates the one conference service of a visit and
// checks that the room exists and until when it can be joined.
class PreJoinScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvane::MediasoupServiceFactory *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    Q_PROPERTY(QVariant initialRoom READ initialRoom WRITE setInitialRoom NOTIFY initialRoomChanged)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
    Q_PROPERTY(bool hasRoom READ hasRoom NOTIFY roomChanged)
    Q_PROPERTY(corvane::MeetingRoom room READ room NOTIFY roomChanged)
    Q_PROPERTY(QString roomError READ roomError NOTIFY roomErrorChanged)

public:
    explicit PreJoinScreenState(QObject *parent = nullptr);

    MediasoupServiceFactory *services() const { return _services; }
    void setServices(MediasoupServiceFactory *services);
    QString roomId() const { return _roomId; }
    void setRoomId(const QString &roomId);
    // A MeetingRoom handed over by the create-room screen, or nothing.
    QVariant initialRoom() const;
    void setInitialRoom(const QVariant &room);

    bool isPreparing() const { return _isPreparing; }
    bool hasRoom() const { return _room.has_value(); }
    MeetingRoom room() const { return _room.value_or(MeetingRoom()); }
    QString roomError() const { return _roomError; }
    MediasoupService *service() const { return _service; }

    // Checks the room again; the retry button calls it too.
    Q_INVOKABLE void prepare();

signals:
    void servicesChanged();
    void roomIdChanged();
    void initialRoomChanged();
    void isPreparingChanged();
    void roomChanged();
    void roomErrorChanged();

private:
    QCoro::Task<> _prepare();
    void _setPreparing(bool preparing);
    void _setRoom(const std::optional<MeetingRoom> &room);
    void _setRoomError(const QString &error);

    QPointer<MediasoupServiceFactory> _services;
    QPointer<MediasoupService> _service;
    QString _roomId;
    std::optional<MeetingRoom> _initialRoom;
    bool _isPreparing = true;
    std::optional<MeetingRoom> _room;
    QString _roomError;
};

} // namespace corvane
