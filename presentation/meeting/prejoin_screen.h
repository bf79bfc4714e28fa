#pragma once

#include "models/meeting_room.h"
#include "platform/webrtc/audio_level.h"
#include "platform/webrtc/video_renderer.h"
#include "presentation/common/device_pickers_view_model.h"
#include "services/mediasoup_service_factory.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimer>

#include <memory>
#include <optional>

namespace corvane {

// State of the pre-join screen. It creates the one conference service of a visit,
// checks the room, opens camera and microphone for the preview, and hands the service
// with its open stream to the meeting when the user joins.
class PreJoinScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    Q_PROPERTY(QVariant initialRoom READ initialRoom WRITE setInitialRoom NOTIFY initialRoomChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY changed)
    Q_PROPERTY(bool isJoining READ isJoining NOTIFY changed)
    Q_PROPERTY(bool hasRoom READ hasRoom NOTIFY changed)
    Q_PROPERTY(corvane::MeetingRoom room READ room NOTIFY changed)
    Q_PROPERTY(QString roomError READ roomError NOTIFY changed)
    Q_PROPERTY(QString previewError READ previewError NOTIFY changed)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY changed)
    Q_PROPERTY(bool cameraReady READ cameraReady NOTIFY changed)
    Q_PROPERTY(bool microphoneReady READ microphoneReady NOTIFY changed)
    Q_PROPERTY(bool canJoin READ canJoin NOTIFY changed)
    Q_PROPERTY(bool showRequirementsHint READ showRequirementsHint NOTIFY changed)
    Q_PROPERTY(corvane::webrtc::VideoRenderer *previewRenderer READ previewRenderer CONSTANT)
    Q_PROPERTY(corvane::DevicePickersViewModel *devicePickers READ devicePickers CONSTANT)
    // How loud the microphone is after its voice processing, 0 to 1, for the level bar.
    Q_PROPERTY(double microphoneLevel READ microphoneLevel NOTIFY microphoneLevelChanged)

public:
    explicit PreJoinScreenState(QObject *parent = nullptr);
    // Releases the preview, and the service unless the meeting took it.
    ~PreJoinScreenState() override;

    // Built by an engine, the state takes the factory the application provided to it.
    void classBegin() override;
    void componentComplete() override {}

    MediasoupServiceFactory *services() const { return _services; }
    void setServices(MediasoupServiceFactory *services);
    QString roomId() const { return _roomId; }
    void setRoomId(const QString &roomId);
    // A MeetingRoom handed over by the create-room screen, or nothing.
    QVariant initialRoom() const;
    void setInitialRoom(const QVariant &room);
    QString name() const { return _name; }
    void setName(const QString &name);

    bool isPreparing() const { return _isPreparing; }
    bool isJoining() const { return _isJoining; }
    bool hasRoom() const { return _room.has_value(); }
    MeetingRoom room() const { return _room.value_or(MeetingRoom()); }
    QString roomError() const { return _roomError; }
    QString previewError() const { return _previewError; }
    bool hasPreview() const;
    bool cameraReady() const;
    bool microphoneReady() const;
    bool canJoin() const;
    bool showRequirementsHint() const { return !_isPreparing && !canJoin() && _roomError.isEmpty(); }
    webrtc::VideoRenderer *previewRenderer() const { return _previewRenderer.get(); }
    double microphoneLevel() const { return _microphoneLevel; }
    MediasoupService *service() const { return _service; }
    DevicePickersViewModel *devicePickers() { return &_devicePickers; }
    // The meeting's side of joinRequested: from now on the caller owns the service.
    MediasoupService *takeService();

    // The room check, then the preview; both retry buttons call it.
    Q_INVOKABLE void prepare();
    // Asks for the meeting through joinRequested when joining is allowed.
    Q_INVOKABLE void joinMeeting();

signals:
    void roomIdChanged();
    void initialRoomChanged();
    void nameChanged();
    void changed();
    void microphoneLevelChanged();
    // The route opens the meeting with these and takes the service (takeService).
    void joinRequested(const QString &roomId, const QString &participantName);

private:
    QCoro::Task<> _prepare();
    void _meterMicrophone(const webrtc::StreamPtr &stream);
    void _readMicrophoneLevel();

    QPointer<MediasoupServiceFactory> _services;
    QPointer<MediasoupService> _service;
    std::unique_ptr<webrtc::VideoRenderer> _previewRenderer;
    DevicePickersViewModel _devicePickers;
    QString _roomId;
    std::optional<MeetingRoom> _initialRoom;
    QString _name;
    bool _isPreparing = true;
    bool _isJoining = false;
    bool _serviceHandedOver = false;
    bool _rendererReady = false;
    std::optional<MeetingRoom> _room;
    QString _roomError;
    QString _previewError;
    std::unique_ptr<webrtc::AudioLevelMeter> _microphoneMeter;
    QTimer _meterTicks;
    double _microphoneLevel = 0;
};

} // namespace corvane
