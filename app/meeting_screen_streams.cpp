/*
 * Turns incoming media streams into roster entries that each hold one merged stream and one
 * renderer. A remote stream passes through a queue for its peer, is merged into the stream that
 * participant already has, and is then put on an existing or a new entry. These steps can suspend,
 * so the code checks again afterwards whether the screen still exists, whether the peer has left
 * and whether an entry has appeared meanwhile. Updates for different peers may overlap, while
 * those for one peer run in order of arrival.
 */
#include "app/meeting_screen.h"

#include "platform/async/console.h"

#include <QSet>

namespace corvane {
namespace {

// Starts the release without waiting for it: a QCoro task runs from its creation and goes on after
// its Task object is dropped. A null stream is ignored.
void releaseLater(const webrtc::StreamPtr &stream)
{
    if (!stream)
        return;
    QCoro::Task<> releasing = stream->dispose();
    Q_UNUSED(releasing)
}

// Takes ownership, so the renderer is disposed first and deleted on return.
void disposeRenderer(std::unique_ptr<webrtc::VideoRenderer> renderer)
{
    if (renderer)
        renderer->dispose();
}

QCoro::Task<std::unique_ptr<webrtc::VideoRenderer>> createRenderer()
{
    auto renderer = std::make_unique<webrtc::VideoRenderer>();
    QCoro::Task<> initializing = renderer->initialize();
    // Callers get the renderer once initialization has finished; if that throws, the unique_ptr
    // deletes it.
    co_await std::move(initializing);
    co_return renderer;
}

} // namespace

QCoro::Task<> MeetingScreenState::_handleRemoteStream(webrtc::StreamPtr stream, QString peerId,
                                                      std::optional<QString> peerName, int rotation, QString kind)
{
    consoleLine(QStringLiteral("Main: Received ") + kind + QStringLiteral(" stream from ") + peerId);
    if (peerId == QLatin1String("loopback"))
        co_return;
    if (peerId == Participant::localId) {
        // The local stream goes straight to the screen's own renderer, past the queue and the
        // merge.
        if (_inPlace()) {
            _localRenderer->setSourceStream(stream);
            _host()->setRotation(rotation);
        }
        co_return;
    }
    QCoro::Task<> updating = _upsertParticipantStream(std::move(kind), std::move(peerName), std::move(peerId),
                                                      rotation, std::move(stream));
    co_await std::move(updating);
}

QCoro::Task<> MeetingScreenState::_upsertParticipantStream(QString kind, std::optional<QString> peerName,
                                                           QString peerId, int rotation, webrtc::StreamPtr stream)
{
    // The screen may be destroyed while this coroutine is suspended. The pointer then turns null,
    // so members are touched after a wait only behind a check of it.
    const QPointer<MeetingScreenState> self(this);
    OnceResult<bool> previous;
    // The stored result is the tail of this peer's queue. With nothing queued, a result completed
    // on the spot lets the wait below pass.
    if (const auto queued = _pendingStreamUpdates.constFind(peerId); queued != _pendingStreamUpdates.cend())
        previous = *queued;
    else
        previous.complete(true);
    OnceResult<bool> mine;
    // Registered before the first wait, so that the next update queues behind this one: with A, B
    // and C arriving in turn, B waits for A and C for B.
    _pendingStreamUpdates.insert(peerId, mine);

    std::exception_ptr failure;
    try {
        co_await previous;
        if (self) {
            QCoro::Task<> updating = _doUpsertParticipantStream(kind, peerName, peerId, rotation, stream);
            co_await std::move(updating);
        }
    } catch (...) {
        // Held back until the queue has moved on; leaving here would keep `mine` incomplete and
        // the peer's next update waiting forever.
        failure = std::current_exception();
    }
    // Completed after a failure too, so one failed update does not stop those behind it.
    mine.complete(true);
    if (self) {
        const auto latest = _pendingStreamUpdates.constFind(peerId);
        // A later update may have replaced the map entry. If B queued behind A, A finds B's
        // incomplete result and leaves it; B later finds its own completed one and removes it.
        if (latest != _pendingStreamUpdates.cend() && latest->isCompleted())
            _pendingStreamUpdates.remove(peerId);
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MeetingScreenState::_doUpsertParticipantStream(QString kind, std::optional<QString> peerName,
                                                             QString peerId, int rotation, webrtc::StreamPtr stream)
{
    const QPointer<MeetingScreenState> self(this);
    if (_departedIds.contains(peerId))
        co_return;
    // Turns null if the entry is deleted during the waits below.
    const QPointer<Participant> existing = _participants->find(peerId);
    const QString displayName = _displayName(peerName);
    const bool hadRenderer = existing && existing->renderer();
    const webrtc::StreamPtr currentStream = existing ? existing->stream() : nullptr;
    // Merging changes the stream in place: what it held before is read now.
    const bool hadAudio = currentStream && !currentStream->audioTracks().isEmpty();

    std::unique_ptr<webrtc::VideoRenderer> created;
    if (!hadRenderer) {
        QCoro::Task<std::unique_ptr<webrtc::VideoRenderer>> creating = createRenderer();
        created = co_await std::move(creating);
    }
    if (!self) {
        disposeRenderer(std::move(created));
        co_return;
    }
    QCoro::Task<webrtc::StreamPtr> merging = _mergeParticipantStream(stream, peerId, currentStream);
    webrtc::StreamPtr assembled = co_await std::move(merging);
    // If the entry had a renderer but was deleted meanwhile, `created` is empty as well, hence the
    // null check.
    webrtc::VideoRenderer *renderer = hadRenderer && existing ? existing->renderer() : created.get();
    if (renderer)
        renderer->setSourceStream(assembled);

    // The screen went away, or the participant left while this update waited: what
    // the update made is released, and nobody comes back into the roster.
    if (!self || _disposed || _departedIds.contains(peerId)) {
        disposeRenderer(std::move(created));
        // When the participant already had a stream, the merge returned that same object, which is
        // not this update's to release. Only a newly made one is released here.
        if (assembled != currentStream)
            releaseLater(assembled);
        co_return;
    }

    // A media-state report may have added the entry while this update waited; the
    // update then joins that entry instead of adding a second one.
    if (Participant *entry = _participants->find(peerId)) {
        _applyStreamToEntry(*entry, kind, rotation, assembled, hadAudio, std::move(created));
    } else {
        auto *added = new Participant(peerId, displayName, peerId);
        // With no entry to go by, the tracks decide: no audio track counts as muted, no video
        // track as camera off.
        added->setMuted(assembled->audioTracks().isEmpty());
        added->setVideoEnabled(!assembled->videoTracks().isEmpty());
        added->setRotation(kind == QLatin1String("video") ? rotation : 0);
        added->setStream(assembled);
        // The entry becomes the parent before the unique_ptr lets go, so the renderer has an owner
        // throughout.
        created->setParent(added);
        added->setRenderer(created.release());
        _participants->append(added);
    }
    _requestRebuild();
}

void MeetingScreenState::_applyStreamToEntry(Participant &entry, const QString &kind, int rotation,
                                             const webrtc::StreamPtr &stream, bool hadAudio,
                                             std::unique_ptr<webrtc::VideoRenderer> createdRenderer)
{
    if (createdRenderer) {
        // The entry had none when the update began; one renderer per entry for its life.
        if (entry.renderer()) {
            disposeRenderer(std::move(createdRenderer));
            entry.renderer()->setSourceStream(stream);
        } else {
            createdRenderer->setParent(&entry);
            entry.setRenderer(createdRenderer.release());
        }
    }
    entry.setStream(stream);
    // If video came first, the entry was set to muted; when audio follows, hadAudio is false and
    // the reported state applies. If audio was there before, the mute flag stays as it is.
    if (stream->audioTracks().isEmpty())
        entry.setMuted(true);
    else if (!hadAudio)
        // The stream alone had said "muted" while only video was there: the microphone's
        // own state is what the participant reported, and on until they report.
        entry.setMuted(_reportedMuted.value(entry.socketId(), false));
    if (kind == QLatin1String("video")) {
        // A screen share counts as video even without a video track, and it keeps the entry's
        // rotation.
        entry.setVideoEnabled(entry.screenSharing() || !stream->videoTracks().isEmpty());
        if (!entry.screenSharing())
            entry.setRotation(rotation);
    }
}

QCoro::Task<webrtc::StreamPtr> MeetingScreenState::_mergeParticipantStream(webrtc::StreamPtr incoming,
                                                                           QString participantId,
                                                                           webrtc::StreamPtr currentStream)
{
    webrtc::StreamPtr target = currentStream ? currentStream : _createParticipantStream(participantId);
    // A kind missing from the incoming stream is left as it was, so audio and video can arrive in
    // separate streams without removing each other.
    if (!incoming->audioTracks().isEmpty()) {
        QCoro::Task<> replacing = _replaceTracksByKind(target, target->audioTracks(), incoming->audioTracks());
        co_await std::move(replacing);
    }
    if (!incoming->videoTracks().isEmpty()) {
        QCoro::Task<> replacing = _replaceTracksByKind(target, target->videoTracks(), incoming->videoTracks());
        co_await std::move(replacing);
    }
    co_return target;
}

QCoro::Task<> MeetingScreenState::_replaceTracksByKind(webrtc::StreamPtr target, QList<webrtc::TrackPtr> current,
                                                       QList<webrtc::TrackPtr> incoming)
{
    // Tracks are matched by id. If the stream holds a1 and a2 comes in, a1 is removed and a2
    // added; if a1 comes in again, it is neither removed nor added twice.
    QSet<QString> incomingIds;
    for (const webrtc::TrackPtr &track : incoming)
        incomingIds.insert(track->id());
    // `current` is a snapshot: removing changes the stream's own list at once.
    for (const webrtc::TrackPtr &track : current) {
        if (!incomingIds.contains(track->id()))
            target->removeTrack(track);
    }
    QSet<QString> heldIds;
    for (const webrtc::TrackPtr &track : target->tracks())
        heldIds.insert(track->id());
    for (const webrtc::TrackPtr &track : incoming) {
        if (!heldIds.contains(track->id()))
            target->addTrack(track);
    }
    co_return;
}

webrtc::StreamPtr MeetingScreenState::_createParticipantStream(const QString &participantId)
{
    return std::make_shared<webrtc::MediaStream>(QStringLiteral("participant-") + participantId);
}

} // namespace corvane
