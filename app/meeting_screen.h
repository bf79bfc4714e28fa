#pragma once

#include "platform/webrtc/video_renderer.h"
#include "services/mediasoup_service.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace corvane {

// The running meeting: owns the conference service handed over by the pre-join
// screen, starts the conference once, and releases everything when it closes.
class MeetingScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    Q_PROPERTY(QString participantName READ participantName WRITE setParticipantName NOTIFY participantNameChanged)
    Q_PROPERTY(corvane::MediasoupService *service READ service WRITE setService NOTIFY serviceChanged)
    Q_PROPERTY(bool joined READ joined NOTIFY changed)
    Q_PROPERTY(QStringList participantNames READ participantNames NOTIFY changed)
    Q_PROPERTY(corvane::webrtc::VideoRenderer *selfRenderer READ selfRenderer CONSTANT)

public:
    explicit MeetingScreenState(QObject *parent = nullptr);
    // Releases the renderer and the service, in that order.
    ~MeetingScreenState() override;

    QString roomId() const { return _roomId; }
    void setRoomId(const QString &roomId);
    QString participantName() const { return _participantName; }
    void setParticipantName(const QString &name);
    MediasoupService *service() const { return _service; }
    // Takes ownership of the service.
    void setService(MediasoupService *service);

    bool joined() const { return _joined; }
    QStringList participantNames() const;
    webrtc::VideoRenderer *selfRenderer() const { return _selfRenderer.get(); }

    Q_INVOKABLE void start();

signals:
    void roomIdChanged();
    void participantNameChanged();
    void serviceChanged();
    void changed();
    // A failure to show as the "app.error" notice, with its text.
    void failed(const QString &error);

private:
    QCoro::Task<> _startConference();

    QString _roomId;
    QString _participantName;
    QPointer<MediasoupService> _service;
    std::unique_ptr<webrtc::VideoRenderer> _selfRenderer;
    bool _started = false;
    bool _joined = false;
    // Remote participants by socket id, in order of arrival.
    QList<QPair<QString, QString>> _remote;
};

} // namespace corvane
