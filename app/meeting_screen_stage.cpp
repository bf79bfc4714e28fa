/*
 * Decides what the stage shows and which participants are placed around it. The screen sharer and
 * the pinned entry are looked up in the roster, MeetingStageLayout turns their presence into a
 * kind, and the kind decides whether the other people fill the strip or the grid. Pins live on the
 * entries, so toggling one changes them and then asks for a rebuild.
 */
#include "app/meeting_screen.h"

namespace corvane {

Participant *MeetingScreenState::_activeRemoteScreenSharer() const
{
    // With several sharers, the earliest in roster order wins.
    for (Participant *participant : _participants->entries()) {
        if (!participant->isLocal() && participant->screenSharing())
            return participant;
    }
    return nullptr;
}

MeetingScreenState::StageContent MeetingScreenState::_buildStageContent() const
{
    // Entry 0 is the local user, who gets no place in the strip or the grid.
    const QList<Participant *> remote = _participants->entries().mid(1);
    StageContent content;
    content.remoteScreenSharer = _activeRemoteScreenSharer();
    for (Participant *participant : remote) {
        if (participant->isPinned())
            content.pinned = participant;
    }
    content.kind = MeetingStageLayout::chooseStage(_isLocalScreenSharing, content.remoteScreenSharer != nullptr,
                                                   _isWhiteboardOpen, content.pinned != nullptr);
    switch (content.kind) {
    case MeetingStage::LocalScreenShare:
    case MeetingStage::Whiteboard:
        content.strip = remote;
        break;
    case MeetingStage::RemoteScreenShare:
        // This kind is chosen only when a sharer was found, so the pointer is set here.
        for (Participant *participant : remote) {
            if (participant->socketId() != content.remoteScreenSharer->socketId())
                content.strip.append(participant);
        }
        break;
    case MeetingStage::Spotlight:
        for (Participant *participant : remote) {
            if (participant != content.pinned)
                content.grid.append(participant);
        }
        break;
    case MeetingStage::Grid:
        content.grid = remote;
        break;
    }
    return content;
}

void MeetingScreenState::_toggleParticipantPin(Participant *participant)
{
    if (!participant || _participants->indexOf(participant->socketId()) < 0)
        return;
    // Read before the loop clears the pins, this entry's included; read afterwards, a second
    // toggle could not unpin.
    const bool pinned = !participant->isPinned();
    for (Participant *entry : _participants->entries())
        entry->setPinned(false);
    participant->setPinned(pinned);
    _requestRebuild();
}

} // namespace corvane
