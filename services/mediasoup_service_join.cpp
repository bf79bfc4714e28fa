// Joining the conference and publishing: the device, the send transport, and the
// one video producer whose track follows camera and screen share.
#include "services/mediasoup_service.h"

#include "platform/async/errors.h"
#include "platform/console.h"
#include "platform/sfu/consumer.h"
#include "platform/sfu/device.h"
#include "platform/sfu/producer.h"
#include "platform/sfu/transport.h"
#include "platform/socketio/socket.h"
#include "platform/webrtc/media_devices.h"

#include <QPointer>

namespace corvane {
namespace {

// Publishing failures do not end the join; they are reported as two lines: what
// failed, then where (C++ keeps no stack of its own to print).
void printPublishingFailure(const QString &prefix, const std::exception &error, const char *where)
{
    consoleLine(prefix + displayTextOf(error));
    consoleLine(QStringLiteral("    at MediasoupService::") + QLatin1String(where));
}

} // namespace

// Turns the socket's acknowledgement callback into something a coroutine can await. The callback
// holds a copy of `answer` that shares its result, so completing the copy resumes the wait below.
// An error the server puts in its answer is not thrown here: the caller has to look for it with
// _extractError.
QCoro::Task<QJsonValue> MediasoupService::_request(QString event, QJsonObject payload)
{
    if (!isConnected())
        throw StateError(QStringLiteral("Socket is not connected."));
    OnceResult<QJsonValue> answer;
    _socket->emitWithAck(event, payload, [answer](const QJsonValue &value) mutable { answer.complete(value); });
    co_return co_await answer;
}

// Without media devices a plain stream object is made directly, so wrapping a track for a producer
// does not depend on them.
webrtc::StreamPtr MediasoupService::_createLocalStream(const QString &id) const
{
    return _mediaDevices ? _mediaDevices->createLocalMediaStream(id) : std::make_shared<webrtc::MediaStream>(id);
}

// Starts the join and waits on `pending`, which travels through the callbacks: the capabilities
// answer hands it to _loadDeviceAndTransports, which passes it on to _handleProducers with the
// list of producers. An exception on the way fails it and is thrown from the wait below.
QCoro::Task<> MediasoupService::_joinConference()
{
    OnceResult<bool> pending;
    const QPointer<MediasoupService> self(this);
    _socket->emitWithAck(QStringLiteral("getRouterRtpCapabilities"), QJsonObject(),
                         [self, pending](const QJsonValue &answer) {
                             if (self)
                                 self->_loadDeviceAndTransports(answer, pending);
                         });
    // Registered before the wait, and so before getProducers is sent: a producer announced while
    // the transports are still being set up is not missed.
    _socket->on(QStringLiteral("newProducer"), [this](const QJsonValue &payload) { _handleNewProducer(payload); });
    co_await pending;
}

// Runs detached from the socket callback, with nobody awaiting its task, so `pending` is its only
// way to report. The order matters: the device must be loaded before it can create transports, and
// the send transport publishes our own tracks before the others' producers are asked for.
QCoro::Task<> MediasoupService::_loadDeviceAndTransports(QJsonValue routerRtpCapabilities, OnceResult<bool> pending)
{
    const QPointer<MediasoupService> self(this);
    try {
        if (!routerRtpCapabilities.isObject())
            throw DataTypeError(QStringLiteral("The router's RTP capabilities are not an object."));
        _device = std::make_unique<sfu::Device>();
        _device->load(routerRtpCapabilities.toObject());
        consoleLine(QStringLiteral("Mediasoup device loaded"));
        QCoro::Task<> sending = _createSendTransport();
        co_await std::move(sending);
        // The service may have been deleted during the wait; no member may be touched before this
        // check.
        if (!self)
            co_return;
        QCoro::Task<> receiving = _createRecvTransport();
        co_await std::move(receiving);
        if (!self || !isConnected())
            co_return;
        _socket->emitWithAck(QStringLiteral("getProducers"), QJsonObject(), [self, pending](const QJsonValue &answer) {
            if (self)
                self->_handleProducers(answer, pending);
        });
    } catch (...) {
        // Covers failures thrown inside _createSendTransport too, such as an error answer from the
        // server; publishing failures are caught there and do not arrive here.
        pending.fail(std::current_exception());
    }
}

// Tells the server the transport's DTLS parameters when the transport first needs its connection.
// The transport is held through a QPointer because the acknowledgement can arrive after it was
// destroyed.
void MediasoupService::_installTransportConnectHandler(sfu::Transport *transport)
{
    const QPointer<sfu::Transport> guarded(transport);
    transport->setConnectHandler([this, guarded](QJsonObject dtlsParameters, sfu::Transport::Callback callback,
                                                 sfu::Transport::Errback) {
        if (!guarded || !isConnected())
            return;
        const QJsonObject payload{{QStringLiteral("transportId"), guarded->id()},
                                  {QStringLiteral("dtlsParameters"), dtlsParameters}};
        // Whatever the server answers, the transport goes on: its own checks (ICE,
        // DTLS) tell whether the connection works.
        _socket->emitWithAck(QStringLiteral("connectTransport"), payload, [guarded, callback](const QJsonValue &) {
            if (guarded)
                callback();
        });
    });
}

// Asks the server for a transport, mirrors it locally, installs the handlers, then publishes
// whatever video and audio exist now. The handlers have to be in place before the first produce
// call, which depends on them to reach the server and to hand back the producer.
QCoro::Task<> MediasoupService::_createSendTransport()
{
    const QPointer<MediasoupService> self(this);
    QCoro::Task<QJsonValue> asking = _request(QStringLiteral("createWebRtcTransport"),
                                              QJsonObject{{QStringLiteral("sender"), true}});
    const QJsonValue answer = co_await std::move(asking);
    // The wait may have outlived the service or the device. `self` is tested first, since reading
    // _device needs a living object.
    if (!self || !_device)
        throw StateError(QStringLiteral("The conference service was closed while joining."));
    if (const auto error = _extractError(answer))
        throw StateError(*error);
    // The transport's description sits one level down in the answer, under "params".
    _sendTransport = _device->createSendTransport(_asStringKeyedMap(_asStringKeyedMap(answer).value(QStringLiteral("params"))));
    sfu::SendTransport *transport = _sendTransport.get();
    transport->setProducerHook([this](std::shared_ptr<sfu::Producer> producer) { _handleProducer(std::move(producer)); });
    _installTransportConnectHandler(transport);
    const QPointer<sfu::SendTransport> guarded(transport);
    transport->setProduceHandler([this, guarded](QString kind, QJsonObject rtpParameters, QJsonObject appData,
                                                 std::function<void(QString)> callback, sfu::Transport::Errback) {
        if (!guarded || !isConnected())
            return;
        const QJsonObject payload{{QStringLiteral("transportId"), guarded->id()},
                                  {QStringLiteral("kind"), kind},
                                  {QStringLiteral("rtpParameters"), rtpParameters},
                                  {QStringLiteral("appData"), appData}};
        _socket->emitWithAck(QStringLiteral("produce"), payload, [guarded, callback](const QJsonValue &answer) {
            // Without an id there is no producer: the request simply never completes.
            const QJsonValue id = _asStringKeyedMap(answer).value(QStringLiteral("id"));
            if (guarded && id.isString())
                callback(id.toString());
        });
    });
    consoleLine(QStringLiteral("Send transport created"));

    // Null when the camera is off and no screen is shared. The join then goes on without a video
    // producer, and _applyPublishedVideoTrack creates one once there is a track.
    if (const webrtc::TrackPtr video = _nextPublishedVideoTrack()) {
        try {
            QCoro::Task<> producing = _produceVideoTrack(video);
            co_await std::move(producing);
            consoleLine(QStringLiteral("MediasoupService: Producer initiated"));
        } catch (const std::exception &error) {
            printPublishingFailure(QStringLiteral("Error producing: "), error, "_produceVideoTrack");
        }
    }
    // Publishing the video waited as well, so the service is checked again before _localStream is
    // read.
    if (!self)
        co_return;
    const webrtc::TrackPtr audio = _localStream ? _firstTrack(_localStream->audioTracks()) : nullptr;
    if (audio) {
        try {
            QCoro::Task<> producing = _produceAudioTrack(audio);
            co_await std::move(producing);
            consoleLine(QStringLiteral("MediasoupService: Audio producer initiated"));
        } catch (const std::exception &error) {
            printPublishingFailure(QStringLiteral("Error producing audio: "), error, "_createSendTransport");
        }
    }
}

// Publishes the microphone track in a stream of its own: a track with id "a1" goes into
// "stream-a1". A missing send transport is thrown to the caller, which prints it and lets the join
// continue.
QCoro::Task<> MediasoupService::_produceAudioTrack(webrtc::TrackPtr track)
{
    if (!_sendTransport)
        throw StateError(QStringLiteral("There is no send transport."));
    webrtc::StreamPtr stream = _createLocalStream(QStringLiteral("stream-") + track->id());
    stream->addTrack(track);
    sfu::ProduceOptions options;
    options.track = track;
    options.stream = stream;
    options.source = QStringLiteral("mic");
    options.appData = QJsonObject{{QStringLiteral("source"), QStringLiteral("mic")}};
    // Unlike the camera track, the microphone track is stopped together with its producer.
    options.stopTracks = true;
    QCoro::Task<> producing = _sendTransport->produce(std::move(options));
    co_await std::move(producing);
}

// Publishes the first video track; later changes go through replaceTrack on the same producer.
// _videoProduceInFlight is raised before anything can wait, so a second call of
// _applyPublishedVideoTrack cannot create another producer meanwhile. On success _handleProducer
// lowers it, not this method.
QCoro::Task<> MediasoupService::_produceVideoTrack(webrtc::TrackPtr track)
{
    _videoProduceInFlight = true;
    const QPointer<MediasoupService> self(this);
    try {
        if (!_sendTransport)
            throw StateError(QStringLiteral("There is no send transport."));
        // The same precedence as in _nextPublishedVideoTrack, so the source matches the track.
        // With _localRotation at 90 the camera is announced as "webcam" with rotation 90, a shared
        // screen as "screen" with 0.
        const bool screen = _screenShareStream != nullptr;
        const QString source = screen ? QStringLiteral("screen") : QStringLiteral("webcam");
        webrtc::StreamPtr stream = _createLocalStream(QStringLiteral("stream-") + track->id());
        stream->addTrack(track);
        sfu::ProduceOptions options;
        options.track = track;
        options.stream = stream;
        options.source = source;
        options.appData = QJsonObject{{QStringLiteral("source"), source},
                                      {QStringLiteral("rotation"), screen ? 0 : _localRotation}};
        // The camera track outlives the producer: the preview and self-view keep it.
        options.stopTracks = false;
        QCoro::Task<> producing = _sendTransport->produce(std::move(options));
        co_await std::move(producing);
    } catch (...) {
        // Left raised, the flag would make _applyPublishedVideoTrack skip every later attempt
        // while there is no producer.
        if (self)
            _videoProduceInFlight = false;
        throw;
    }
}

// Receives the producers of the send transport and keeps the video one. The wanted track may have
// changed while it was being created: if a screen share began during the camera's produce call,
// _applyPublishedVideoTrack did nothing then, so it runs again here and puts the screen track on
// the new producer.
void MediasoupService::_handleProducer(std::shared_ptr<sfu::Producer> producer)
{
    if (producer->kind() != QLatin1String("video"))
        return;
    _videoProduceInFlight = false;
    _videoProducer = std::move(producer);
    // The pointer is a parameter, not a capture: parameters are kept in the coroutine's frame,
    // while captures would die with this temporary lambda at the first wait. Nobody awaits the
    // task, so errors are logged inside it.
    [](QPointer<MediasoupService> self) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            QCoro::Task<> applying = self->_applyPublishedVideoTrack();
            co_await std::move(applying);
        } catch (const std::exception &error) {
            qWarning("Switching the published video failed: %s", qPrintable(displayTextOf(error)));
        }
    }(QPointer<MediasoupService>(this));
}

// The one place that decides what the others see: a shared screen wins over the camera, even with
// the camera on. Null means no video.
webrtc::TrackPtr MediasoupService::_nextPublishedVideoTrack() const
{
    if (_screenShareStream)
        return _firstTrack(_screenShareStream->videoTracks());
    return _cameraEnabled ? _cameraVideoTrack() : nullptr;
}

// Brings the published video in line with the present choice, and may be called after any change
// of it. An existing producer is kept and given the new track, or null for no video; without one,
// a producer is created only if there is a track and no creation is under way.
QCoro::Task<> MediasoupService::_applyPublishedVideoTrack()
{
    const webrtc::TrackPtr next = _nextPublishedVideoTrack();
    if (!_sendTransport)
        co_return;
    if (_videoProducer) {
        // A local owner: the producer may be dropped by a disconnect while this waits.
        const std::shared_ptr<sfu::Producer> producer = _videoProducer;
        QCoro::Task<> replacing = producer->replaceTrack(next);
        co_await std::move(replacing);
    } else if (next && !_videoProduceInFlight) {
        QCoro::Task<> producing = _produceVideoTrack(next);
        co_await std::move(producing);
    }
}

} // namespace corvane
