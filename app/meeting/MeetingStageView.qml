import QtQuick
import QtQuick.Controls
import Corvane

// The stage: a shared screen (ours or someone else's) or the whiteboard with the
// strip of participants over it, a pinned participant in the spotlight, or the grid.
Item {
    id: stage
    required property MeetingScreenState meeting
    // The window's height, for a spotlight whose stage has no height of its own.
    property real windowHeight
    signal participantTapped(Participant participant)

    readonly property var columnCountFor: gridWidth => MeetingStageLayout.gridColumnCount(meeting.participants.count, gridWidth)

    Loader {
        id: main
        anchors.fill: parent
        sourceComponent: {
            switch (stage.meeting.stage) {
            case MeetingStage.LocalScreenShare: return localScreenShare
            case MeetingStage.RemoteScreenShare: return remoteScreenShare
            case MeetingStage.Whiteboard: return whiteboard
            case MeetingStage.Spotlight: return spotlight
            default: return grid
            }
        }
    }

    ScreenShareParticipantStrip {
        id: strip
        objectName: "participantStrip"
        visible: participants.length > 0
        layout: MeetingStageLayout.stripLayout(stage.width)
        participants: stage.meeting.stripParticipants
        onParticipantTapped: participant => stage.participantTapped(participant)
        anchors.fill: parent
    }

    Component {
        id: grid
        ParticipantGridView {
            objectName: "stageGrid"
            participants: stage.meeting.gridParticipants
            columnCountFor: stage.columnCountFor
            spacing: 12
            tileCornerColor: Theme.page
            onParticipantTapped: participant => stage.participantTapped(participant)
        }
    }

    Component {
        id: spotlight
        Item {
            objectName: "spotlight"
            readonly property real spotlightHeight: MeetingStageLayout.spotlightHeight(width, height, stage.windowHeight)
            ParticipantCamView {
                objectName: "spotlightTile"
                width: parent.width
                height: parent.spotlightHeight
                participant: stage.meeting.pinnedParticipant
                preferContain: false
                cornerColor: Theme.page
                onTapped: stage.participantTapped(participant)
            }
            ParticipantGridView {
                objectName: "spotlightGrid"
                visible: stage.meeting.gridParticipants.length > 0
                y: parent.spotlightHeight + 12
                width: parent.width
                height: Math.max(0, parent.height - y)
                participants: stage.meeting.gridParticipants
                columnCountFor: stage.columnCountFor
                spacing: 12
                tileCornerColor: Theme.page
                onParticipantTapped: participant => stage.participantTapped(participant)
            }
        }
    }

    Component {
        id: localScreenShare
        ScreenShareStage {
            objectName: "localScreenShareStage"
            renderer: stage.meeting.screenShareRenderer
            hasVideo: stage.meeting.isLocalScreenSharing
            Button {
                objectName: "stopSharingButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.margins: 20
                onClicked: stage.meeting._toggleScreenShare()
                background: Rectangle { radius: 14; color: Theme.secondary }
                contentItem: ButtonContent { icon: "stop_screen_share"; text: qsTr("meeting.screen_share.stop_sharing"); color: "black" }
            }
        }
    }

    Component {
        id: remoteScreenShare
        ScreenShareStage {
            objectName: "remoteScreenShareStage"
            readonly property Participant sharer: stage.meeting.activeRemoteScreenSharer
            renderer: sharer ? sharer.renderer : null
            hasVideo: sharer ? sharer.hasVideoTrack : false
            rotation: sharer ? sharer.rotation : 0
            TapHandler { onTapped: stage.participantTapped(parent.sharer) }
        }
    }

    Component {
        id: whiteboard
        WhiteboardStage {
            objectName: "whiteboardStage"
            readonly property MeetingScreenState meeting: stage.meeting
            controller: meeting.whiteboardController
            selectedColor: meeting.whiteboardColor
            eraserActive: meeting.isWhiteboardEraser
            coveredRight: strip.visible && strip.layout.vertical ? strip.layout.edgeDistance + strip.layout.stripExtent : 0
            onStrokeStarted: (position, boardSize) => meeting._startWhiteboardStroke(position, boardSize)
            onStrokeUpdated: (position, boardSize) => meeting._extendWhiteboardStroke(position, boardSize)
            onStrokeEnded: meeting._finishWhiteboardStroke()
            onColorSelected: value => meeting._selectWhiteboardColor(value)
            onEraserToggled: meeting._toggleWhiteboardEraser()
            onClearRequested: meeting._clearWhiteboard()
            onCloseRequested: meeting._toggleWhiteboard()
        }
    }

    // A shared screen: the whole picture, never cut.
    component ScreenShareStage: Rectangle {
        id: share
        property VideoRenderer renderer
        property bool hasVideo
        property int rotation
        radius: 18
        color: "#1C1C1C"
        border.width: 2
        border.color: Theme.secondary

        CamView {
            anchors.fill: parent
            anchors.margins: share.border.width
            renderer: share.renderer
            videoEnabled: share.hasVideo
            rotation: share.rotation
            useSignalingRotationFallback: true
            objectFit: VideoFit.Contain
            fit: VideoFit.Contain
            borderRadius: 16
            cornerColor: share.color
            placeholder: Component {
                Item {
                    MaterialIcon { anchors.centerIn: parent; name: "desktop_windows"; size: 120; color: Qt.rgba(1, 1, 1, 0.24) }
                }
            }
        }
    }
}
