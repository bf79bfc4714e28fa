#pragma once

#include "models/meeting_room.h"
#include "services/signal_server_config.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane {

// The conference service: one object per visit of a room.
class MediasoupService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MediasoupService objects come from the application")

public:
    explicit MediasoupService(SignalServerConfig config, QObject *parent = nullptr);
    ~MediasoupService() override;

    const SignalServerConfig &config() const { return _config; }

    // Room service. Neither touches the object after it starts waiting, so the
    // object may be dropped while a request runs.
    QCoro::Task<MeetingRoom> createRoom();
    QCoro::Task<MeetingRoom> getRoom(QString roomId);

    QUrl roomsEndpoint() const;

private:
    using RequestOperation = std::function<QNetworkReply *(QNetworkAccessManager &)>;
    struct HttpAnswer;

    static QCoro::Task<HttpAnswer> _sendRoomRequest(QUrl roomsEndpoint, RequestOperation request);
    static MeetingRoom _parseRoomResponse(const HttpAnswer &answer);
    static QCoro::Task<MeetingRoom> _roomRequest(SignalServerConfig config, QUrl roomsEndpoint, QUrl target,
                                                 QByteArray method);

    SignalServerConfig _config;
};

} // namespace corvane
