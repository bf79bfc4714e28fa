#pragma once

#include "models/participant.h"

#include <QColor>
#include <QObject>
#include <QPointer>

namespace corvane {

// What a participant tile derives from its participant. A tile slot can be handed a
// different participant when the roster or the layout changes, so every value follows
// the participant the tile holds now and its notifications.
class ParticipantCamViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(corvane::Participant *participant READ participant WRITE setParticipant NOTIFY participantChanged)
    Q_PROPERTY(QColor audioIconColor READ audioIconColor NOTIFY derivedChanged)
    Q_PROPERTY(bool mirror READ mirror NOTIFY derivedChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY derivedChanged)

public:
    static constexpr QRgb mutedColor = 0xFFE57373;
    static constexpr QRgb unmutedColor = 0xFF81C784;
    static constexpr QRgb videoOffBackground = 0xFF1C1C1C;
    static constexpr qreal videoBackgroundOpacity = 0.35;

    explicit ParticipantCamViewModel(QObject *parent = nullptr);

    Participant *participant() const { return _participant; }
    void setParticipant(Participant *participant);

    QColor audioIconColor() const;
    // Only the local user sees themselves as in a mirror.
    bool mirror() const;
    // The participant's tint behind the video; a plain dark tile behind the avatar.
    QColor backgroundColor() const;

signals:
    void participantChanged();
    void derivedChanged();

private:
    QPointer<Participant> _participant;
};

} // namespace corvane
