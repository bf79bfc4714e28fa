#pragma once

#include "models/meeting_room.h"
#include "models/whiteboard.h"
#include "platform/async/once_result.h"
#include "platform/webrtc/media_stream.h"
#include "services/local_stream_orientation_adapter_stub.h"
#include "services/signal_server_config.h"

#include <QObject>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane {

namespace socketio {
class Socket;
}
namespace webrtc {
class MediaDevices;
}
namespace sfu {
class Device;
class SendTransport;
class RecvTransport;
class Producer;
class Transport;
class Consumer;
}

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
};

// The conference service: one object per visit of a room.
class MediasoupService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MediasoupService objects come from the application")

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
    // Never fails. The callbacks stay in use for the life of the connection.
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
    bool cameraEnabled() const { return _cameraEnabled; }
    webrtc::StreamPtr localStream() const { return _localStream; }
    QString localSocketId() const { return _localSocketId; }
    bool isConnected() const;

    // Screen sharing: the screen replaces the camera on the one video producer.
    QCoro::Task<> startScreenShare();
    QCoro::Task<> stopScreenShare();
    webrtc::StreamPtr screenShareStream() const { return _screenShareStream; }

    // Diagnostics of the media under way (the CLI's "stats"):
    // {"consumers": [{"peerId", "kind", "framesDecoded", "width", "height", "packetsReceived"}],
    //  "producers": [{"kind", "source", "packetsSent"}]}
    QCoro::Task<QJsonObject> mediaStats();

private:
    using RequestOperation = std::function<QNetworkReply *(QNetworkAccessManager &)>;
    struct HttpAnswer;

    static QCoro::Task<HttpAnswer> _sendRoomRequest(QUrl roomsEndpoint, RequestOperation request);
    static MeetingRoom _parseRoomResponse(const HttpAnswer &answer);
    static QCoro::Task<MeetingRoom> _roomRequest(SignalServerConfig config, QUrl roomsEndpoint, QUrl target,
                                                 QByteArray method);

    std::unique_ptr<socketio::Socket> _buildSocket();
    void _handleConnected(QString roomId, QString name, OnceResult<std::optional<QString>> pending);
    QCoro::Task<> _initializeConference(OnceResult<std::optional<QString>> pending);
    void _registerConferenceHandlers();
    void _closeChannel();
    QCoro::Task<QJsonValue> _emitWithAck(QString event, QJsonObject payload);
    QCoro::Task<WhiteboardSnapshot> _whiteboardRequest(QString event, QJsonObject payload);
    static std::optional<QString> _extractError(const QJsonValue &value);
    static QJsonObject _asStringKeyedMap(const QJsonValue &value);
    static int _normalizeRotation(const QJsonValue &value);

    // A request of the join: no time limit of its own (the join has one).
    QCoro::Task<QJsonValue> _request(QString event, QJsonObject payload);

    // Joining and publishing.
    QCoro::Task<> _joinConference();
    QCoro::Task<> _loadDeviceAndTransports(QJsonValue routerRtpCapabilities, OnceResult<bool> pending);
    QCoro::Task<> _createSendTransport();
    QCoro::Task<> _produceVideoTrack(webrtc::TrackPtr track);
    QCoro::Task<> _produceAudioTrack(webrtc::TrackPtr track);
    QCoro::Task<> _applyPublishedVideoTrack();
    webrtc::TrackPtr _nextPublishedVideoTrack() const;
    void _handleProducer(std::shared_ptr<sfu::Producer> producer);
    void _installTransportConnectHandler(sfu::Transport *transport);
    webrtc::StreamPtr _createLocalStream(const QString &id) const;

    // Receiving.
    QCoro::Task<> _createRecvTransport();
    void _handleProducers(const QJsonValue &answer, OnceResult<bool> pending);
    void _handleNewProducer(const QJsonValue &payload);
    bool _reportProducerEntry(const QJsonObject &entry);
    QCoro::Task<> _consume(QString producerId, std::optional<QString> peerId, std::optional<QString> peerName,
                           int rotation);
    void _handleConsumer(std::shared_ptr<sfu::Consumer> consumer);
    void _handlePeerMediaStateChanged(const QJsonValue &payload);
    void _handlePeerDisconnected(const QJsonValue &payload);

    // Screen sharing.
    webrtc::TrackPtr _screenShareVideoTrack() const;
    static QCoro::Task<> _disposeStream(webrtc::StreamPtr stream);
    void _notifyLocalScreenShareStateChanged();

    QCoro::Task<> _syncPeerMediaState();
    QCoro::Task<webrtc::StreamPtr> _requestLocalStream();
    QCoro::Task<webrtc::StreamPtr> _maybeNormalizePortraitMobileWebStream(webrtc::StreamPtr stream);
    static QJsonObject _buildMediaConstraints();
    static QJsonObject _buildVideoConstraints();
    static QJsonObject _videoTrackSettings(const webrtc::StreamPtr &stream);
    static webrtc::TrackPtr _firstTrack(const QList<webrtc::TrackPtr> &tracks);
    webrtc::TrackPtr _cameraVideoTrack() const;

    SignalServerConfig _config;
    webrtc::MediaDevices *_mediaDevices = nullptr;
    bool _sendOnly = false;
    std::unique_ptr<socketio::Socket> _socket;
    QString _localSocketId;
    ConferenceCallbacks _callbacks;
    std::function<void(bool)> _onLocalScreenShareStateChanged;

    std::unique_ptr<sfu::Device> _device;
    std::unique_ptr<sfu::SendTransport> _sendTransport;
    std::unique_ptr<sfu::RecvTransport> _recvTransport;
    // A producer announced while the join creates the receive transport is also in the
    // "getProducers" answer: it is consumed once.
    QSet<QString> _consumedProducerIds;
    std::shared_ptr<sfu::Producer> _videoProducer;
    bool _videoProduceInFlight = false;
    webrtc::StreamPtr _screenShareStream;

    webrtc::StreamPtr _localStream;
    std::optional<LocalStreamHandle> _localStreamHandle;
    int _localRotation = 0;
    bool _cameraEnabled = true;
    std::optional<OnceResult<webrtc::StreamPtr>> _previewCapture;
    // Counts disconnects, so a capture that finishes after one is released, not kept.
    int _generation = 0;
};

} // namespace corvane
