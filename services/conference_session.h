#pragma once

#include "platform/async/errors.h"
#include "services/mediasoup_service.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace corvane {

namespace sfu {
class Consumer;
class Device;
class Producer;
class RecvTransport;
class SendTransport;
class Transport;
} // namespace sfu

class LocalMedia;
class SignallingChannel;

// The server's list of present producers could not be read. The first join then
// never completes and ends at its time limit, as a join whose answer never came.
class ProducerListError : public DataTypeError {
public:
    using DataTypeError::DataTypeError;
};

// One stay in the room's conference, from a join to the next drop or the end: the
// SFU device, both transports, the producers of what the user has on, and the
// consumers of everyone else. A rejoin builds a new session; closing one releases
// all it made and stops none of the user's own tracks.
class ConferenceSession : public QObject {
    Q_OBJECT

public:
    // `channel`, `localMedia` and `callbacks` belong to the service, which outlives
    // every session it makes.
    ConferenceSession(SignallingChannel &channel, LocalMedia &localMedia, const ConferenceCallbacks &callbacks,
                      QString localSocketId, bool sendOnly, QObject *parent = nullptr);
    ~ConferenceSession() override;

    // Loads the device, creates both transports, publishes what is on and consumes
    // every producer present. Fails when a step fails; publishing failures are only
    // reported.
    QCoro::Task<> join();
    void close();

    // Makes the one video producer send what the user publishes now (camera, screen
    // or nothing), producing it the first time there is something to send.
    QCoro::Task<> applyPublishedVideoTrack();
    // Makes the audio producer send the microphone track in use now.
    QCoro::Task<> applyMicrophoneTrack();

    // Signalling events of the room while this session lasts.
    void handleNewProducer(const QJsonValue &payload);
    // Closes everything received from a participant who left; their streams arriving
    // later are dropped.
    void handlePeerDisconnected(const QString &socketId);

    // Who owned the producers present at the join (the roster when the server names none).
    QSet<QString> producerOwners() const { return _producerOwners; }

    // {"consumers": [...], "producers": [...]} of this session's transports.
    QCoro::Task<QJsonObject> mediaStats();

signals:
    // The media path broke (a transport failed, or stayed disconnected) while
    // signalling may still be up: the session is of no more use.
    void mediaFailed(const QString &reason);

private:
    QCoro::Task<> _loadDevice();
    void _createSendTransport(const QJsonObject &params);
    void _createRecvTransport(const QJsonObject &params);
    QCoro::Task<QJsonObject> _requestTransport(bool sender);
    void _watchTransport(sfu::Transport *transport);
    void _installTransportConnectHandler(sfu::Transport *transport);
    QCoro::Task<> _publish();
    QCoro::Task<> _produceVideoTrack(webrtc::TrackPtr track);
    QCoro::Task<> _produceAudioTrack(webrtc::TrackPtr track);
    void _handleProducer(std::shared_ptr<sfu::Producer> producer);
    webrtc::StreamPtr _createLocalStream(const QString &id) const;

    // The "getProducers" answer: reports and consumes every producer it names.
    void _consumePresentProducers(const QJsonValue &answer);
    bool _reportProducerEntry(const QJsonObject &entry);
    QCoro::Task<> _consume(QString producerId, std::optional<QString> peerId, std::optional<QString> peerName,
                           int rotation);
    void _handleConsumer(std::shared_ptr<sfu::Consumer> consumer);
    // Asks the server for the layer of a simulcast consumer that its track's views need.
    void _followViews(const std::shared_ptr<sfu::Consumer> &consumer, const QList<QSize> &layers);

    SignallingChannel &_channel;
    LocalMedia &_localMedia;
    const ConferenceCallbacks &_callbacks;
    const QString _localSocketId;
    const bool _sendOnly;
    bool _closed = false;

    std::unique_ptr<sfu::Device> _device;
    std::unique_ptr<sfu::SendTransport> _sendTransport;
    std::unique_ptr<sfu::RecvTransport> _recvTransport;
    std::shared_ptr<sfu::Producer> _videoProducer;
    std::shared_ptr<sfu::Producer> _audioProducer;
    bool _videoProduceInFlight = false;
    // Each producer is consumed once, also when it is both announced and listed.
    QSet<QString> _consumedProducerIds;
    QHash<QString, QList<std::shared_ptr<sfu::Consumer>>> _consumersByPeer;
    QSet<QString> _departedPeers;
    QSet<QString> _producerOwners;
    // A transport that stays disconnected this long counts as failed.
    QTimer _disconnectedTransportTimer;
};

} // namespace corvane
