/*
 * Computes a tile's colours and mirroring from the current participant at each read, storing none
 * of them. Changing or losing the participant, or its own change signal, makes bindings read
 * again.
 */
#include "presentation/cam/participant_cam_view_model.h"

namespace corvane {

ParticipantCamViewModel::ParticipantCamViewModel(QObject *parent) : QObject(parent) {}

void ParticipantCamViewModel::setParticipant(Participant *participant)
{
    if (_participant == participant)
        return;
    // Drops both connections made below, so the previous participant can no longer refresh this
    // tile.
    if (_participant)
        QObject::disconnect(_participant, nullptr, this, nullptr);
    _participant = participant;
    if (_participant) {
        connect(_participant, &Participant::changed, this, &ParticipantCamViewModel::derivedChanged);
        // A participant that goes away leaves the tile with the values of no participant.
        connect(_participant, &QObject::destroyed, this, [this] {
            // The QPointer is already null when destroyed is emitted, so the getters take their
            // no-participant branch.
            emit participantChanged();
            emit derivedChanged();
        });
    }
    emit participantChanged();
    emit derivedChanged();
}

QColor ParticipantCamViewModel::audioIconColor() const
{
    return QColor::fromRgba(_participant && _participant->isMuted() ? mutedColor : unmutedColor);
}

bool ParticipantCamViewModel::mirror() const
{
    return _participant && _participant->isLocal();
}

QColor ParticipantCamViewModel::backgroundColor() const
{
    if (!_participant || !_participant->videoEnabled())
        return QColor::fromRgba(videoOffBackground);
    // The alpha is set on a local copy, replacing whatever alpha the participant's colour had.
    QColor tint = _participant->color();
    tint.setAlphaF(videoBackgroundOpacity);
    return tint;
}

} // namespace corvane
