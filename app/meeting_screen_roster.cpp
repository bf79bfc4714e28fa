/*
 * Keeps the roster in step with what is reported about each person: a media-state report creates
 * or updates an entry, a departure takes it out, and speaking just sets a flag. A departed id is
 * remembered and blocks later reports. The last reported mute state is stored apart from the
 * entry, because the stream code needs it when audio first arrives. Changes to who or what is
 * shown end in a rebuild request.
 */
#include "app/meeting_screen.h"

#include <QCoreApplication>

namespace corvane {

Participant *MeetingScreenState::_host() const
{
    // The local user is entry 0, so there is no host while the roster is empty.
    return _participants->entries().isEmpty() ? nullptr : _participants->entries().first();
}

QString MeetingScreenState::_displayName(const std::optional<QString> &reported)
{
    // A missing name and one made of blanks both end up as the translated guest label.
    const QString trimmed = reported ? reported->trimmed() : QString();
    return trimmed.isEmpty() ? QCoreApplication::translate("MeetingScreen", "meeting.guest") : trimmed;
}

void MeetingScreenState::_upsertParticipantMediaState(const QString &socketId, const std::optional<QString> &name,
                                                      bool isMuted, bool videoEnabled, bool screenSharing, int rotation)
{
    // The local user may be reported under localId or under the host entry's socket id; neither
    // may add a second tile for them.
    if (_disposed || socketId == Participant::localId || (_host() && socketId == _host()->socketId()) ||
        _departedIds.contains(socketId))
        return;
    _reportedMuted.insert(socketId, isMuted);
    if (Participant *entry = _participants->find(socketId)) {
        entry->setMuted(isMuted);
        entry->setVideoEnabled(videoEnabled);
        entry->setScreenSharing(screenSharing);
        entry->setRotation(rotation);
    } else {
        auto *created = new Participant(socketId, _displayName(name), socketId);
        created->setMuted(isMuted);
        created->setVideoEnabled(videoEnabled);
        created->setScreenSharing(screenSharing);
        created->setRotation(rotation);
        _participants->append(created);
    }
    _requestRebuild();
    if (screenSharing)
        _applyWhiteboardOpenState(false);
}

void MeetingScreenState::_removeParticipant(const QString &socketId)
{
    if (socketId == Participant::localId)
        return;
    // A stream update or report of theirs may still be on its way.
    _departedIds.insert(socketId);
    _reportedMuted.remove(socketId);
    // Index 0 is the host and -1 an unknown id. Neither is taken out, though the id already counts
    // as departed.
    const qsizetype index = _participants->indexOf(socketId);
    if (index <= 0)
        return;
    std::unique_ptr<Participant> removed = _participants->takeAt(index);
    _disposeParticipantResources(*removed);
    _requestRebuild();
    // Tiles may still hold the record until they have seen the rebuild.
    removed.release()->deleteLater();
}

void MeetingScreenState::_setSpeaking(const QString &peerId, bool speaking)
{
    if (_disposed)
        return;
    if (Participant *entry = peerId == Participant::localId ? _host() : _participants->find(peerId))
        entry->setSpeaking(speaking);
}

void MeetingScreenState::_disposeParticipantResources(Participant &participant)
{
    // A remote entry's renderer is its child: it goes with the entry, or now.
    if (webrtc::VideoRenderer *renderer = participant.renderer()) {
        renderer->dispose();
        participant.setRenderer(nullptr);
        if (renderer->parent() == &participant)
            renderer->deleteLater();
    }
    if (const webrtc::StreamPtr stream = participant.takeStream()) {
        // A QCoro task starts at once and runs on after its Task object is gone, so the release is
        // not awaited.
        QCoro::Task<> releasing = stream->dispose();
        Q_UNUSED(releasing)
    }
}

} // namespace corvane
