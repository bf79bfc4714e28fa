/*
 * Picks what fills the stage and sizes its parts. The choice is a chain of early returns, so the
 * order of the tests is the priority. Sizes come from a picture ratio held within bounds or from
 * steps at fixed widths.
 */
#include "app/meeting_stage_layout.h"

#include <algorithm>
#include <cmath>

namespace corvane {

MeetingStage::Kind MeetingStageLayout::chooseStage(bool isLocalScreenSharing, bool hasRemoteScreenSharer,
                                                   bool isWhiteboardOpen, bool hasPinnedParticipant)
{
    if (isLocalScreenSharing)
        return MeetingStage::LocalScreenShare;
    if (hasRemoteScreenSharer)
        return MeetingStage::RemoteScreenShare;
    if (isWhiteboardOpen)
        return MeetingStage::Whiteboard;
    if (hasPinnedParticipant)
        return MeetingStage::Spotlight;
    return MeetingStage::Grid;
}

qreal MeetingStageLayout::spotlightHeight(qreal width, qreal height, qreal windowHeight)
{
    // A narrow stage is most likely a phone-shaped window: an upright picture fits it.
    const bool narrow = width < 700;
    // Without a usable height, a window 600 high gives max(300, 320) = 320.
    const qreal available = std::isfinite(height) && height > 0 ? height : std::max(windowHeight / 2, qreal(320));
    const qreal preferred = narrow ? width * 16 / 9 : width * 9 / 16;
    const qreal lower = available * (narrow ? 0.5 : 0.35);
    const qreal upper = available * (narrow ? 0.88 : 0.8);
    // A stage of 1000 x 800 prefers 562.5, which lies within 280 to 640; one of 400 x 800 prefers
    // about 711 and is cut to 704.
    return std::clamp(preferred, lower, upper);
}

int MeetingStageLayout::gridColumnCount(int rosterLength, qreal gridWidth)
{
    // Leaves out the local user; an empty roster gives 0 instead of -1.
    const int remote = std::max(0, rosterLength - 1);
    if (remote <= 2)
        return 1;
    if (remote <= 4)
        return 2;
    return gridWidth >= 600 ? 3 : 2;
}

ParticipantStripLayout MeetingStageLayout::stripLayout(qreal stageWidth)
{
    // In the order vertical, edgeDistance, tileExtent, stripExtent: tiles here are 132 high and
    // 228 - 20 = 208 wide.
    if (stageWidth >= 1200)
        return {true, 20, 132, 228};
    if (stageWidth >= 900)
        return {true, 16, 116, 196};
    if (stageWidth >= 600)
        return {false, 16, 140, 188};
    return {false, 16, 112, 156};
}

} // namespace corvane
