#pragma once

#include "models/meeting_room.h"
#include "models/whiteboard.h"
#include "platform/async/once_result.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/media_stream.h"
#include "services/device_choice.h"
#include "services/local_stream_handle.h"
#include "services/signal_server_config.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QSet>
#include <QSize>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane {

namespace webrtc {
class MediaDevices;
}
class ConferenceSession;
class LocalMedia;
class SignallingChannel;
class SpeakingWatch;

// How the conference is faring after the join: it may drop and come back many times.
struct ConnectionEvent {
    enum State {
        // The link to the server or the media path is down; media may have stopped.
        Reconnecting,
        // Back in the room with media, in a new session.
        Rejoined,
        // Recovery gave up, or the room is gone: the meeting is over for this client.
        Lost,
    };
    State state = Reconnecting;
    // Rejoined: from the drop to media back, milliseconds.
    qint64 rejoinMs = 0;
    // Lost: why, as a text for the user.
    QString error;
    // Lost: the server says the room does not exist any more (expired, deleted).
    bool roomGone = false;

    static ConnectionEvent reconnecting() { return {Reconnecting, 0, {}, false}; }
    static ConnectionEvent rejoined(qint64 rejoinMs) { return {Rejoined, rejoinMs, {}, false}; }
    static ConnectionEvent lost(QString error, bool roomGone) { return {Lost, 0, std::move(error), roomGone}; }
};

// What a meeting hears from the conference, handed to `connect`.
struct ConferenceCallbacks {
    // The local stream first (peer "local"), then every received stream.
    std::function<QCoro::Task<>(webrtc::StreamPtr stream, QString peerId, std::optional<QString> peerName,
                                int rotation, QString kind)>
        onRemoteStream;
    std::function<void(QString socketId, std::optional<QString> name, bool isMuted, bool videoEnabled,
                       bool screenSharing, int rotation)>
        onPeerMediaStateChanged;
    std::function<void(QString socketId)> onPeerDisconnected;
    std::function<QCoro::Task<>(WhiteboardSnapshot snapshot)> onWhiteboardSnapshot;
    std::function<void(bool isOpen)> onWhiteboardStateChanged;
    std::function<void(WhiteboardStroke stroke, bool isFinal)> onWhiteboardStrokeChanged;
    std::function<void()> onWhiteboardCleared;
    // Optional from here on. The conference dropped, came back or ended.
    std::function<void(ConnectionEvent event)> onConnectionChanged;
    // A local track ended by itself (device unplugged, screen share revoked): its
    // control is off now and the others were told. `source` is "camera",
    // "microphone" or "screen".
    std::function<void(QString source)> onLocalTrackEnded;
    // The server refused one of our strokes; the others never saw it.
    std::function<void(QString strokeId, QString error)> onWhiteboardStrokeRejected;
    // A participant began or stopped speaking ("local" for ourselves). Never while muted.
    std::function<void(QString peerId, bool speaking)> onSpeakingChanged;
    // The device of `kind` in use went away and its default took over: `deviceId`
    // and `label` name the device in use now.
    std::function<void(QString kind, QString deviceId, QString label)> onDeviceFallback;

    // Hands a participant's media state, as the server's payloads carry it ("name",
    // "audioEnabled", "videoEnabled", "screenSharing", "rotation"), to
    // onPeerMediaStateChanged.
    void reportPeerMediaState(const QString &socketId, const QJsonObject &state) const;
};

// The conference service: one object per visit of a room.
class MediasoupService : public QObject {
    Q_OBJECT

public:
    // Without media devices the service can still use the room service, but any
    // capture fails.
    explicit MediasoupService(SignalServerConfig config, webrtc::MediaDevices *mediaDevices = nullptr,
                              QObject *parent = nullptr);
    ~MediasoupService() override;

    const SignalServerConfig &config() const { return _config; }

    // Room service. Neither touches the object after it starts waiting, so the
    // object may be dropped while a request runs.
    QCoro::Task<MeetingRoom> createRoom();
    QCoro::Task<MeetingRoom> getRoom(QString roomId);

    QUrl roomsEndpoint() const;

    // Joins the room: absent on success, otherwise the one text that says why not.
    // Never fails; after a failure nothing joins or publishes in the background. The
    // callbacks stay in use for the life of the connection: a drop after the join is
    // recovered from by a new session (onConnectionChanged tells how it goes).
    QCoro::Task<std::optional<QString>> connect(QString roomId, QString name, ConferenceCallbacks callbacks);
    // Closes the channel and returns to the initial state.
    void disconnect();
    // A send-only participant (the CLI's load peers) publishes as usual but consumes
    // nobody's producers; who is there and in which media state is still reported.
    // Set before connect; disconnect keeps it.
    void setSendOnly(bool sendOnly) { _sendOnly = sendOnly; }

    QCoro::Task<WhiteboardSnapshot> getWhiteboardSnapshot();
    QCoro::Task<WhiteboardSnapshot> setWhiteboardOpen(bool isOpen);
    QCoro::Task<WhiteboardSnapshot> clearWhiteboard();
    // Sends only while connected; otherwise nothing happens.
    void sendWhiteboardStroke(const WhiteboardStroke &stroke, bool isFinal);

    void setOnLocalScreenShareStateChanged(std::function<void(bool isSharing)> callback);

    // Local media. The first call captures camera and microphone; later calls, and
    // calls while that capture runs, get the same stream until disconnect().
    QCoro::Task<webrtc::StreamPtr> prepareLocalPreview();
    QCoro::Task<> setCameraEnabled(bool enabled);
    QCoro::Task<> setMicrophoneEnabled(bool enabled);
    bool isMicrophoneEnabled() const;
    bool cameraEnabled() const;
    webrtc::StreamPtr localStream() const;
    QString localSocketId() const { return _localSocketId; }
    bool isConnected() const;

    // Screen sharing: the screen replaces the camera on the one video producer.
    QCoro::Task<> startScreenShare();
    QCoro::Task<> stopScreenShare();
    webrtc::StreamPtr screenShareStream() const;

    // Cameras, microphones and speakers present now (devicesChanged when that changes),
    // the device of each kind in use, and the user's choice (deviceChoiceChanged).
    QList<webrtc::DeviceInfo> devices() const;
    QString deviceInUse(const QString &kind) const;
    DeviceChoice deviceChoice() const;
    // The choice to capture and play with from now on (the speaker switches at once).
    void setDeviceChoice(const DeviceChoice &choice);
    // The picture size of the video sent (the camera is asked for it at its next
    // capture); webrtc::defaultVideoSize unless set.
    void setVideoSize(QSize size);
    // Switches `kind` ("videoinput", "audioinput", "audiooutput") to `deviceId` and
    // remembers it: a running camera or microphone is replaced on its producer, with
    // no rejoin. Fails with the capture's error; the old device then stays.
    QCoro::Task<> selectDevice(QString kind, QString deviceId);

    // Diagnostics of the media under way (the CLI's "stats"):
    // {"consumers": [{"peerId", "kind", "framesDecoded", "width", "height", "packetsReceived", "bytesReceived"}],
    //  "producers": [{"kind", "source", "packetsSent", video: "framesSent"}]}
    QCoro::Task<QJsonObject> mediaStats();

signals:
    void devicesChanged();
    void deviceChoiceChanged();
    // The device in use of some kind changed (a switch or a fallback).
    void devicesInUseChanged();

private:
    friend class ConferenceSession;
    friend struct ConferenceCallbacks;
    using RequestOperation = std::function<QNetworkReply *(QNetworkAccessManager &)>;
    struct HttpAnswer;

    static QCoro::Task<HttpAnswer> _sendRoomRequest(QUrl roomsEndpoint, RequestOperation request,
                                                    std::chrono::milliseconds limit);
    static MeetingRoom _parseRoomResponse(const HttpAnswer &answer);
    static QCoro::Task<MeetingRoom> _roomRequest(SignalServerConfig config, QUrl roomsEndpoint, QUrl target,
                                                 QByteArray method);

    // The meeting's life on the channel (mediasoup_service_signalling.cpp).
    void _registerConferenceHandlers();
    void _handleConnected();
    void _handleDisconnected();
    QCoro::Task<> _enterRoom(bool rejoin, OnceResult<std::optional<QString>> pending);
    QCoro::Task<> _joinConference();
    void _reconcileRoster(const QJsonValue &presentPeers);
    void _closeChannel();
    QCoro::Task<QJsonValue> _emitWithAck(QString event, QJsonObject payload);
    QCoro::Task<WhiteboardSnapshot> _whiteboardRequest(QString event, QJsonObject payload);
    static std::optional<QString> _extractError(const QJsonValue &value);
    static QJsonObject _asStringKeyedMap(const QJsonValue &value);
    static int _normalizeRotation(const QJsonValue &value);

    // Recovery (mediasoup_service_recovery.cpp).
    void _beginRecovery();
    void _handleMediaFailed(const QString &reason);
    void _scheduleRejoin();
    void _finishRecovery();
    void _loseConference(const QString &error, bool roomGone);
    void _reportConnection(ConnectionEvent event);
    void _closeSession();

    // Local media (mediasoup_service_local_media.cpp).
    QCoro::Task<> _syncPeerMediaState();
    QCoro::Task<> _applyPublishedVideoTrack();
    void _handleLocalTrackEnded(const QString &source);
    QCoro::Task<> _useDevice(QString kind, QString deviceId, bool remember);
    void _handleDeviceLost(const QString &kind);
    void _notifyLocalScreenShareStateChanged();

    SignalServerConfig _config;
    bool _sendOnly = false;
    webrtc::MediaDevices *_mediaDevices;
    LocalMedia *_localMedia;
    SignallingChannel *_channel = nullptr;
    ConferenceSession *_session = nullptr;
    QString _roomId;
    QString _participantName;
    QString _localSocketId;
    ConferenceCallbacks _callbacks;
    std::function<void(bool)> _onLocalScreenShareStateChanged;
    // The result of the first join, until it is delivered.
    std::optional<OnceResult<std::optional<QString>>> _pendingJoin;
    // Set once the first join succeeded: from then on drops are recovered from.
    bool _joined = false;
    // The meeting is over for this client (room gone, recovery gave up).
    bool _lost = false;
    // Participants the meeting was told of, for the roster after a rejoin.
    QSet<QString> _knownPeers;
    // Counts sessions, so an entry of the room that a newer one overtook stops.
    int _sessionGeneration = 0;
    QElapsedTimer _outage;
    QTimer _giveUpTimer;
    QTimer _rejoinRetryTimer;
    // Who speaks, for a meeting whose callbacks ask (a child of this object).
    SpeakingWatch *_speakingWatch;
};

} // namespace corvane
