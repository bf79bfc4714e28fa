/*
 * Captures the user's camera, microphone and screen and keeps the resulting streams until they are
 * replaced, taken away or released. The methods share _localStream for camera and microphone and
 * _screenShareStream for the screen; what is published and the state shown to others are derived
 * from these and _cameraEnabled. Captures are coroutines, so the object may be released or
 * destroyed while one waits: each notes _generation first and compares it afterwards, and disposes
 * of a stream that comes too late. A track that ends is reported by trackEnded, and a device that
 * vanishes by deviceLost, leaving the reaction to the owner.
 */
#include "services/local_media.h"

#include "platform/async/errors.h"
#include "platform/async/console.h"
#include "platform/webrtc/media_devices.h"

#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace corvane {

LocalMedia::LocalMedia(webrtc::MediaDevices *mediaDevices, QObject *parent)
    : QObject(parent), _mediaDevices(mediaDevices)
{
    // Without media devices nothing is connected, so _checkDevicesInUse() can use the pointer
    // unchecked; methods called from outside test it themselves.
    if (_mediaDevices)
        QObject::connect(_mediaDevices, &webrtc::MediaDevices::devicesChanged, this, &LocalMedia::_checkDevicesInUse);
}

namespace {

// A preference, not a demand: a chosen device that is gone gives the default.
QJsonObject preferredDevice(const QString &deviceId)
{
    return QJsonObject{{QStringLiteral("ideal"), deviceId}};
}

// These must stay equal to the strings DeviceChoice::of() compares with: useDevice() looks a kind
// up there and then branches on these.
const QString cameraKind = QStringLiteral("videoinput");
const QString microphoneKind = QStringLiteral("audioinput");
const QString speakerKind = QStringLiteral("audiooutput");

} // namespace

QJsonObject LocalMedia::_buildVideoConstraints() const
{
    // A bare value is a preference in media constraints, so a camera that is not front-facing is
    // still accepted.
    QJsonObject constraints{{QStringLiteral("facingMode"), QStringLiteral("user")}};
    if (!_deviceChoice.camera.isEmpty())
        constraints.insert(QStringLiteral("deviceId"), preferredDevice(_deviceChoice.camera));
    _addVideoSize(constraints);
    return constraints;
}

// Shared by the first capture and useDevice(), so a camera switched to is asked for the same size.
// Bare numbers are preferences too: a camera without that size does not make the capture fail.
void LocalMedia::_addVideoSize(QJsonObject &constraints) const
{
    constraints.insert(QStringLiteral("width"), _videoSize.width());
    constraints.insert(QStringLiteral("height"), _videoSize.height());
}

QJsonObject LocalMedia::_buildMediaConstraints() const
{
    // With no microphone chosen this is plain true, meaning any microphone; with "mic1" chosen it
    // is {"deviceId": {"ideal": "mic1"}}.
    const QJsonValue audio = _deviceChoice.microphone.isEmpty()
                                 ? QJsonValue(true)
                                 : QJsonObject{{QStringLiteral("deviceId"), preferredDevice(_deviceChoice.microphone)}};
    return QJsonObject{{QStringLiteral("audio"), audio}, {QStringLiteral("video"), _buildVideoConstraints()}};
}

void LocalMedia::setDeviceChoice(const DeviceChoice &choice)
{
    // Stored before the speaker is tried, so a failure below does not lose the choice. Camera and
    // microphone are only noted here; a running track goes on until useDevice() replaces it.
    _deviceChoice = choice;
    if (!_mediaDevices)
        return;
    try {
        _mediaDevices->setAudioOutput(choice.speaker);
    } catch (const std::exception &error) {
        // A speaker that is gone plays on the default one; the choice stays for when it is back.
        qWarning("The chosen speaker is not present: %s", qPrintable(displayTextOf(error)));
        _mediaDevices->setAudioOutput(QString());
    }
}

// Null for the speaker, which has no track, and for unknown kinds; callers treat that like a kind
// with nothing running.
webrtc::TrackPtr LocalMedia::_trackOf(const QString &kind) const
{
    if (kind == cameraKind)
        return cameraTrack();
    return kind == microphoneKind ? microphoneTrack() : nullptr;
}

QString LocalMedia::deviceInUse(const QString &kind) const
{
    // Asks the output itself, not the stored choice: after a fallback in setDeviceChoice() the two
    // differ.
    if (kind == speakerKind)
        return _mediaDevices ? _mediaDevices->audioOutputId() : QString();
    const webrtc::TrackPtr track = _trackOf(kind);
    // A running track's own settings tell which device was really opened, which a mere preference
    // does not. A stopped track uses no device, so the choice counts then.
    if (track && !track->isStopped())
        return track->settings().value(QStringLiteral("deviceId")).toString();
    const QString *chosen = _deviceChoice.of(kind);
    return chosen ? *chosen : QString();
}

QCoro::Task<webrtc::TrackPtr> LocalMedia::useDevice(QString kind, QString deviceId, bool remember)
{
    QString *chosen = _deviceChoice.of(kind);
    if (!chosen)
        throw StateError(QStringLiteral("Unknown device kind: ") + kind);
    if (!_mediaDevices)
        throw StateError(QStringLiteral("No media devices are available."));
    if (kind == speakerKind) {
        // Set before the choice is stored: if the output refuses the device, the exception leaves
        // the choice as it was. Unlike setDeviceChoice(), there is no fallback here.
        _mediaDevices->setAudioOutput(deviceId);
        if (remember)
            *chosen = deviceId;
        co_return webrtc::TrackPtr();
    }
    const webrtc::TrackPtr old = _trackOf(kind);
    if (!old || old->isStopped()) {
        // Nothing running: the next capture asks for it.
        if (remember)
            *chosen = deviceId;
        co_return webrtc::TrackPtr();
    }
    const QPointer<LocalMedia> self(this);
    const int generation = _generation;
    const QString member = kind == cameraKind ? QStringLiteral("video") : QStringLiteral("audio");
    // "exact" makes a missing device fail the capture instead of quietly opening another. An empty
    // id leaves the device open: a microphone is then asked for with plain true, a camera by size
    // alone.
    QJsonObject constraints;
    if (!deviceId.isEmpty())
        constraints.insert(QStringLiteral("deviceId"), QJsonObject{{QStringLiteral("exact"), deviceId}});
    if (kind == cameraKind)
        _addVideoSize(constraints);
    // While the new device opens, further news of the old one's loss is the same loss.
    _switchingKinds.insert(kind);
    webrtc::StreamPtr captured;
    try {
        QCoro::Task<webrtc::StreamPtr> capturing = _mediaDevices->getUserMedia(
            QJsonObject{{member, constraints.isEmpty() ? QJsonValue(true) : QJsonValue(constraints)}});
        captured = co_await std::move(capturing);
    } catch (...) {
        if (self)
            _switchingKinds.remove(kind);
        throw;
    }
    // The object may have been destroyed during the wait, so no member is touched before this
    // test.
    if (self)
        _switchingKinds.remove(kind);
    const webrtc::TrackPtr next = _firstTrack(captured->tracks());
    // The test of self must come first, as the others read members. A changed _generation means
    // release() ran; a current track other than old means another switch finished first.
    if (!self || generation != _generation || !_localStream || _trackOf(kind) != old || !next) {
        // The visit ended, or another switch won, while this device opened.
        QCoro::Task<> releasing = releaseStream(captured);
        co_await std::move(releasing);
        throw StateError(QStringLiteral("The device changed while the new one was opening."));
    }
    // Stored only now, so a device that failed to open never becomes the user's choice.
    if (remember)
        *chosen = deviceId;
    // Done before the track joins the stream, so a muted microphone does not come back on with the
    // new device.
    next->setEnabled(old->enabled());
    // The old track has to leave, since the first track of a kind counts as the current one. Once
    // out, its end no longer passes the test in _handleTrackEnded().
    _localStream->removeTrack(old);
    _localStream->addTrack(next);
    _watchForEnd(next, kind == cameraKind ? QStringLiteral("camera") : QStringLiteral("microphone"));
    co_return old;
}

void LocalMedia::endDeviceTrack(const QString &kind)
{
    const webrtc::TrackPtr track = _trackOf(kind);
    if (!track || track->isStopped())
        return;
    track->stop();
    // Reported by hand, with the stopped track still in the local stream, so it counts as in use
    // and its control turns off. A second call returns early because the track is stopped.
    _handleTrackEnded(track, kind == cameraKind ? QStringLiteral("camera") : QStringLiteral("microphone"));
}

void LocalMedia::_checkDevicesInUse()
{
    const QList<webrtc::DeviceInfo> present = _mediaDevices->devices();
    const auto isPresent = [&present](const QString &kind, const QString &deviceId) {
        return std::any_of(present.begin(), present.end(), [&](const webrtc::DeviceInfo &device) {
            return device.kind == kind && device.deviceId == deviceId;
        });
    };
    for (const QString &kind : {cameraKind, microphoneKind}) {
        const webrtc::TrackPtr track = _trackOf(kind);
        // A kind being switched is skipped, as its old device may be gone while the new one still
        // opens. Stopped tracks have no device to lose.
        if (track && !track->isStopped() && !_switchingKinds.contains(kind) && !isPresent(kind, deviceInUse(kind)))
            emit deviceLost(kind);
    }
    const QString speaker = deviceInUse(speakerKind);
    // An empty id is the system's default output, which cannot be missing from the list by id.
    if (!speaker.isEmpty() && !isPresent(speakerKind, speaker))
        emit deviceLost(speakerKind);
}

webrtc::TrackPtr LocalMedia::_firstTrack(const QList<webrtc::TrackPtr> &tracks)
{
    return tracks.isEmpty() ? nullptr : tracks.first();
}

QJsonObject LocalMedia::_videoTrackSettings(const webrtc::StreamPtr &stream)
{
    const webrtc::TrackPtr track = stream ? _firstTrack(stream->videoTracks()) : nullptr;
    return track ? track->settings() : QJsonObject();
}

webrtc::TrackPtr LocalMedia::cameraTrack() const
{
    return _localStream ? _firstTrack(_localStream->videoTracks()) : nullptr;
}

webrtc::TrackPtr LocalMedia::microphoneTrack() const
{
    return _localStream ? _firstTrack(_localStream->audioTracks()) : nullptr;
}

webrtc::TrackPtr LocalMedia::publishedVideoTrack() const
{
    // A share hides the camera whatever _cameraEnabled says; once the share is taken away, the
    // camera is published again if it is still on.
    if (_screenShareStream)
        return _firstTrack(_screenShareStream->videoTracks());
    return _cameraEnabled ? cameraTrack() : nullptr;
}

QString LocalMedia::publishedVideoSource() const
{
    // Also "webcam" when nothing is published, so the name alone does not tell that video is being
    // sent.
    return _screenShareStream ? QStringLiteral("screen") : QStringLiteral("webcam");
}

QCoro::Task<webrtc::StreamPtr> LocalMedia::_requestLocalStream()
{
    if (!_mediaDevices)
        throw StateError(QStringLiteral("No media devices are available."));
    QCoro::Task<webrtc::StreamPtr> capture = _mediaDevices->getUserMedia(_buildMediaConstraints());
    webrtc::StreamPtr stream = co_await std::move(capture);
    consoleLine(QStringLiteral("MediasoupService: Local video settings: ") +
                QString::fromUtf8(QJsonDocument(_videoTrackSettings(stream)).toJson(QJsonDocument::Compact)));
    co_return stream;
}

QCoro::Task<webrtc::StreamPtr> LocalMedia::_maybeNormalizePortraitMobileWebStream(webrtc::StreamPtr stream)
{
    co_return stream;
}

QCoro::Task<webrtc::StreamPtr> LocalMedia::prepareLocalPreview()
{
    // Copies, not the member itself: g++ 12 moves from a member named in co_return.
    if (_localStream)
        co_return webrtc::StreamPtr(_localStream);
    // A second caller while the capture runs shares it, so no captured stream is left
    // without an owner.
    if (_previewCapture) {
        // A copy shares its result with the original and stays valid when release() or the end of
        // the capture resets the member during the wait.
        OnceResult<webrtc::StreamPtr> running = *_previewCapture;
        co_return co_await running;
    }
    // Kept as a local besides the member, so waiting callers get their answer even after release()
    // has dropped the member.
    OnceResult<webrtc::StreamPtr> capture;
    _previewCapture = capture;
    const QPointer<LocalMedia> self(this);
    const int generation = _generation;
    try {
        // Each task is a named local: g++ 12 destroys temporaries inside co_await twice.
        QCoro::Task<webrtc::StreamPtr> requesting = _requestLocalStream();
        webrtc::StreamPtr captured = co_await std::move(requesting);
        QCoro::Task<webrtc::StreamPtr> normalizing = _maybeNormalizePortraitMobileWebStream(captured);
        captured = co_await std::move(normalizing);
        QCoro::Task<LocalStreamHandle> adapting = blurLocalWebcamBackground(captured);
        LocalStreamHandle handle = co_await std::move(adapting);
        // For example, a capture begun at generation 0 finds 1 after a release(). The stream is
        // then disposed of, and the throw passes through the catch below to reach the waiting
        // callers as well.
        if (!self || generation != _generation) {
            // The visit ended while the camera was opening: release what arrived late.
            QCoro::Task<> releasing = handle.dispose();
            co_await std::move(releasing);
            throw StateError(QStringLiteral("The conference service was closed while the camera was opening."));
        }
        // From here to complete() nothing suspends, so another caller finds either the running
        // capture or the finished stream and never starts a second capture.
        _previewCapture.reset();
        _localRotation = 0;
        // The handle is kept along with its stream because release() disposes through it; the
        // stream published is the handle's, not the captured one.
        _localStreamHandle = handle;
        _localStream = handle.stream;
        // A capture without a video track counts as camera off, whatever the flag was before.
        _cameraEnabled = !_localStream->videoTracks().isEmpty();
        _watchForEnd(cameraTrack(), QStringLiteral("camera"));
        _watchForEnd(microphoneTrack(), QStringLiteral("microphone"));
        consoleLine(QStringLiteral("MediasoupService: Got local stream: ") + _localStream->id());
        capture.complete(_localStream);
        co_return webrtc::StreamPtr(_localStream);
    } catch (...) {
        // After a release() the member may already belong to a newer capture, which this failure
        // must not clear.
        if (self && generation == _generation)
            _previewCapture.reset();
        capture.fail(std::current_exception());
        throw;
    }
}

void LocalMedia::_watchForEnd(const webrtc::TrackPtr &track, const QString &source)
{
    if (!track)
        return;
    // The connection lives as long as the track, so a strong pointer held in it would keep the
    // track alive forever.
    const std::weak_ptr<webrtc::MediaStreamTrack> watched = track;
    QObject::connect(track.get(), &webrtc::MediaStreamTrack::ended, this, [this, watched, source] {
        if (const webrtc::TrackPtr ended = watched.lock())
            _handleTrackEnded(ended, source);
    });
}

void LocalMedia::_handleTrackEnded(const webrtc::TrackPtr &track, const QString &source)
{
    // Only a track still in use counts: one let go of already is nobody's loss.
    if (source == QLatin1String("camera")) {
        if (track != cameraTrack())
            return;
        // Makes publishedVideoTrack() null, unless a screen is shared, before trackEnded tells the
        // owner to look again.
        _cameraEnabled = false;
    } else if (source == QLatin1String("microphone")) {
        if (track != microphoneTrack())
            return;
        track->setEnabled(false);
    } else if (!_screenShareStream || track != _firstTrack(_screenShareStream->videoTracks())) {
        // For a screen still shared only the signal follows: _screenShareStream stays set until
        // takeScreenShare() or release().
        return;
    }
    emit trackEnded(source);
}

bool LocalMedia::isMicrophoneEnabled() const
{
    if (!_localStream)
        return false;
    const auto tracks = _localStream->audioTracks();
    // A stopped track may still be marked enabled, so both are tested; enabling one again does not
    // make the microphone count as on.
    return std::any_of(tracks.cbegin(), tracks.cend(),
                       [](const webrtc::TrackPtr &track) { return track->enabled() && !track->isStopped(); });
}

void LocalMedia::setMicrophoneEnabled(bool enabled)
{
    if (_localStream) {
        for (const webrtc::TrackPtr &track : _localStream->audioTracks())
            track->setEnabled(enabled);
    }
}

void LocalMedia::setCameraEnabled(bool enabled)
{
    const webrtc::TrackPtr track = cameraTrack();
    // Turning on has no effect without a running camera, so the flag cannot promise a picture that
    // no track delivers.
    _cameraEnabled = enabled && track && !track->isStopped();
    if (track)
        track->setEnabled(enabled);
}

QCoro::Task<bool> LocalMedia::startScreenCapture()
{
    if (_screenShareStream)
        co_return false;
    if (!_mediaDevices)
        throw StateError(QStringLiteral("No media devices are available."));
    const QPointer<LocalMedia> self(this);
    const int generation = _generation;
    QCoro::Task<webrtc::StreamPtr> capturing =
        _mediaDevices->getDisplayMedia(QJsonObject{{QStringLiteral("audio"), false}, {QStringLiteral("video"), true}});
    webrtc::StreamPtr stream = co_await std::move(capturing);
    // _screenShareStream is tested again because two calls can both pass the first check while
    // neither has its stream yet; the one that finishes first wins and the other returns false.
    if (!self || generation != _generation || _screenShareStream || stream->videoTracks().isEmpty()) {
        // Nothing may own a capture that arrives after the visit ended, or a second one
        // that raced the first.
        const bool empty = stream->videoTracks().isEmpty();
        // Whether the stream was empty is read beforehand, since disposal may change its tracks.
        QCoro::Task<> disposing = disposeStream(stream);
        co_await std::move(disposing);
        if (empty)
            throw StateError(QStringLiteral("Screen share did not provide a video track."));
        co_return false;
    }
    _screenShareStream = stream;
    _watchForEnd(_firstTrack(stream->videoTracks()), QStringLiteral("screen"));
    co_return true;
}

webrtc::StreamPtr LocalMedia::takeScreenShare()
{
    // The member is null at once, so published video falls back to the camera and a late end of
    // the screen track is ignored.
    return std::exchange(_screenShareStream, nullptr);
}

// Static and given its own reference to the stream, so it can finish after the LocalMedia is gone.
QCoro::Task<> LocalMedia::disposeStream(webrtc::StreamPtr stream)
{
    for (const webrtc::TrackPtr &track : stream->tracks()) {
        // Caught for each track, so one that fails to stop does not keep the rest, or the stream
        // itself, from being released.
        try {
            QCoro::Task<> stopping = track->stop();
            co_await std::move(stopping);
        } catch (const std::exception &error) {
            qWarning("A screen track did not stop: %s", qPrintable(displayTextOf(error)));
        }
    }
    QCoro::Task<> releasing = stream->dispose();
    co_await std::move(releasing);
}

QJsonObject LocalMedia::mediaState() const
{
    return QJsonObject{{QStringLiteral("audioEnabled"), isMicrophoneEnabled()},
                       {QStringLiteral("videoEnabled"), _cameraEnabled},
                       {QStringLiteral("screenSharing"), _screenShareStream != nullptr},
                       {QStringLiteral("rotation"), _localRotation}};
}

void LocalMedia::release()
{
    // All members are emptied and _generation raised before anything is disposed of, so code run
    // by the disposal already finds the initial state. The device choice and video size are kept
    // for the next capture.
    const std::optional<LocalStreamHandle> handle = std::exchange(_localStreamHandle, std::nullopt);
    const webrtc::StreamPtr screen = std::exchange(_screenShareStream, nullptr);
    _localStream.reset();
    _cameraEnabled = true;
    _previewCapture.reset();
    ++_generation;
    if (handle)
        handle->dispose();
    // Not awaited: a QCoro task starts at once and runs on after its task object is dropped, so
    // release() returns without waiting for the tracks to stop.
    if (screen)
        disposeStream(screen);
}

} // namespace corvane
