#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvane {

// What the meeting's stage shows; the first that applies wins, in this order.
namespace MeetingStage {
Q_NAMESPACE
QML_ELEMENT
enum Kind { LocalScreenShare, RemoteScreenShare, Whiteboard, Spotlight, Grid };
Q_ENUM_NS(Kind)
} // namespace MeetingStage

// Where the participant strip sits over a shared screen or the whiteboard, and its tiles.
struct ParticipantStripLayout {
    Q_GADGET
    QML_VALUE_TYPE(participantStripLayout)
    Q_PROPERTY(bool vertical MEMBER vertical CONSTANT)
    Q_PROPERTY(qreal edgeDistance MEMBER edgeDistance CONSTANT)
    Q_PROPERTY(qreal tileExtent MEMBER tileExtent CONSTANT)
    Q_PROPERTY(qreal stripExtent MEMBER stripExtent CONSTANT)
    Q_PROPERTY(qreal tileWidth READ tileWidth CONSTANT)
    Q_PROPERTY(qreal tileHeight READ tileHeight CONSTANT)

public:
    // Along the right edge, else along the bottom edge.
    bool vertical = false;
    // From the stage edges the strip runs along and the one it sits against.
    qreal edgeDistance = 0;
    // A tile's length along the strip.
    qreal tileExtent = 0;
    // The strip's thickness across its direction.
    qreal stripExtent = 0;

    // Tiles keep 10 from the strip's sides.
    static constexpr qreal padding = 10;
    qreal tileAcross() const { return stripExtent - 2 * padding; }
    qreal tileWidth() const { return vertical ? tileAcross() : tileExtent; }
    qreal tileHeight() const { return vertical ? tileExtent : tileAcross(); }

    bool operator==(const ParticipantStripLayout &) const = default;
};

// The meeting stage's sizes and choices: plain computations on a few numbers and flags,
// so that QML only lays out their results.
class MeetingStageLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal compactWidth MEMBER compactWidth CONSTANT)

public:
    using QObject::QObject;

    // The top bar switches to its compact form below this window width.
    static constexpr qreal compactWidth = 780;

    static MeetingStage::Kind chooseStage(bool isLocalScreenSharing, bool hasRemoteScreenSharer, bool isWhiteboardOpen,
                                          bool hasPinnedParticipant);

    // The spotlight tile's height for a stage at most `width` x `height`; a height that
    // is not finite and positive falls back to the window's.
    Q_INVOKABLE static qreal spotlightHeight(qreal width, qreal height, qreal windowHeight);
    // Grid columns for the number of people in the room, the local user included.
    Q_INVOKABLE static int gridColumnCount(int rosterLength, qreal gridWidth);
    Q_INVOKABLE static corvane::ParticipantStripLayout stripLayout(qreal stageWidth);
};

} // namespace corvane
