/*
 * Works out who is speaking from audio levels and reports the changes. attach() wraps the
 * conference callbacks so that arriving streams, mute changes and departures update a map of
 * participants, and one shared timer reads their meters and feeds each level to that participant's
 * detector. A detector returns true only when its state flips, and that triggers the report.
 * Muting and departure end speech at once, without waiting for the quiet count.
 */
#include "services/speaking_watch.h"

#include "services/mediasoup_service.h"

#include <QPointer>

namespace corvane {

namespace {

const QString localPeer = QStringLiteral("local");

} // namespace

// Two thresholds keep the state from flickering: onDb starts speech, and only holdReadings
// readings below offDb in a row end it. A level in between keeps the state but restarts the count.
// If holdReadings were 3, the readings quiet, quiet, middling, quiet, quiet, quiet would end
// speech on the sixth.
bool SpeakingDetector::feed(double levelDb)
{
    if (_muted)
        return false;
    if (levelDb >= onDb) {
        _quietReadings = 0;
        return !std::exchange(_speaking, true);
    }
    if (levelDb >= offDb) {
        _quietReadings = 0;
        return false;
    }
    if (_speaking && ++_quietReadings >= holdReadings) {
        _speaking = false;
        return true;
    }
    return false;
}

bool SpeakingDetector::setMuted(bool muted)
{
    _muted = muted;
    _quietReadings = 0;
    // The exchange runs only when muting, so unmuting returns false and speech starts again with
    // the next loud reading.
    return muted && std::exchange(_speaking, false);
}

SpeakingWatch::SpeakingWatch(QObject *parent) : QObject(parent)
{
    _ticks.setInterval(tickMs);
    QObject::connect(&_ticks, &QTimer::timeout, this, &SpeakingWatch::tick);
}

void SpeakingWatch::attach(ConferenceCallbacks &callbacks)
{
    close();
    _report = callbacks.onSpeakingChanged;
    if (!_report)
        return;
    const QPointer<SpeakingWatch> self(this);
    if (auto shown = callbacks.onRemoteStream) {
        callbacks.onRemoteStream = [self, shown](webrtc::StreamPtr stream, QString peerId,
                                                 std::optional<QString> peerName, int rotation,
                                                 QString kind) -> QCoro::Task<> {
            // Has to come before the stream is handed on, since the moves below give away stream
            // and peerId.
            if (self && stream && !stream->audioTracks().isEmpty())
                self->watch(peerId, stream->audioTracks().first());
            return shown(std::move(stream), std::move(peerId), std::move(peerName), rotation, std::move(kind));
        };
    }
    auto changed = callbacks.onPeerMediaStateChanged;
    callbacks.onPeerMediaStateChanged = [self, changed](QString socketId, std::optional<QString> name, bool isMuted,
                                                        bool videoEnabled, bool screenSharing, int rotation) {
        if (self)
            self->setMuted(socketId, isMuted);
        if (changed)
            changed(std::move(socketId), std::move(name), isMuted, videoEnabled, screenSharing, rotation);
    };
    auto departed = callbacks.onPeerDisconnected;
    callbacks.onPeerDisconnected = [self, departed](QString socketId) {
        if (self)
            self->forget(socketId);
        if (departed)
            departed(std::move(socketId));
    };
}

void SpeakingWatch::close()
{
    _ticks.stop();
    for (const auto &watched : std::as_const(_watched))
        QObject::disconnect(watched->localMute);
    _watched.clear();
}

void SpeakingWatch::watch(const QString &peerId, const webrtc::TrackPtr &track)
{
    // An existing entry is reused, so a mute that came before the track, or speech in progress
    // when a track is replaced, carries over.
    std::shared_ptr<Watched> &watched = _watched[peerId];
    if (!watched)
        watched = std::make_shared<Watched>();
    QObject::disconnect(watched->localMute);
    watched->meter = std::make_unique<webrtc::AudioLevelMeter>(track);
    // Our own mute is the track's; the others' reaches us as their media state.
    if (peerId == localPeer) {
        const std::weak_ptr<webrtc::MediaStreamTrack> weakTrack = track;
        watched->localMute = QObject::connect(track.get(), &webrtc::MediaStreamTrack::enabledChanged, this,
                                              [this, weakTrack] {
                                                  if (const auto muted = weakTrack.lock())
                                                      setMuted(localPeer, !muted->enabled());
                                              });
        // The signal tells only of later changes, so the current state is read once here.
        setMuted(localPeer, !track->enabled());
    }
    if (!_ticks.isActive())
        _ticks.start();
}

void SpeakingWatch::setMuted(const QString &peerId, bool muted)
{
    // Muted before their audio arrives: it starts muted.
    std::shared_ptr<Watched> &watched = _watched[peerId];
    if (!watched)
        watched = std::make_shared<Watched>();
    if (watched->detector.setMuted(muted))
        report(peerId, false);
}

void SpeakingWatch::forget(const QString &peerId)
{
    const std::shared_ptr<Watched> watched = _watched.take(peerId);
    if (!watched)
        return;
    QObject::disconnect(watched->localMute);
    // The entry is already out of the map, so a receiver that calls back in finds the participant
    // gone.
    if (watched->detector.speaking())
        report(peerId, false);
}

void SpeakingWatch::tick()
{
    // A report may make its receiver forget a participant: walk a copy.
    const QHash<QString, std::shared_ptr<Watched>> watching = _watched;
    for (auto it = watching.begin(); it != watching.end(); ++it) {
        Watched &watched = *it.value();
        // An entry created by an early mute has no meter yet. The level is taken even while muted,
        // because the argument is evaluated before feed() checks.
        if (watched.meter && watched.detector.feed(watched.meter->takeLevelDb()))
            report(it.key(), watched.detector.speaking());
    }
}

void SpeakingWatch::report(const QString &peerId, bool speaking)
{
    if (_report)
        _report(peerId, speaking);
}

} // namespace corvane
