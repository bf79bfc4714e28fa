import QtQuick
import Corvane

// One participant's tile: their video, or their initials while the camera is off, with
// the muted badge, the name bar, a blue border while they are pinned and a ring while
// they speak.
Item {
    id: root

    property Participant participant
    // Only the single tile of a grid keeps a portrait picture whole.
    property bool preferContain
    // What lies behind the tile when it is one plain colour (see CamView).
    property color cornerColor: "transparent"

    signal tapped()

    readonly property bool pinned: participant?.isPinned ?? false
    readonly property bool muted: participant?.isMuted ?? false

    ParticipantCamViewModel {
        id: viewModel
        participant: root.participant
    }

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: viewModel.backgroundColor
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: !root.participant ? null : root.participant.videoEnabled ? video : avatar
    }

    Component {
        id: video
        CamView {
            objectName: "tileVideo"
            renderer: root.participant?.renderer ?? null
            videoEnabled: true
            isMuted: false
            rotation: root.participant?.rotation ?? 0
            useSignalingRotationFallback: true
            mirror: viewModel.mirror
            objectFit: VideoFit.Cover
            portraitAwareCover: true
            portraitAwareContain: root.preferContain
            borderRadius: 18
            cornerColor: root.cornerColor
            showControls: false
            placeholder: Component {
                Item {
                    MaterialIcon {
                        anchors.centerIn: parent
                        name: "person"
                        size: 72
                        color: Qt.rgba(1, 1, 1, 0.2)
                    }
                }
            }
        }
    }

    Component {
        id: avatar
        Item {
            Rectangle {
                objectName: "tileAvatar"
                anchors.centerIn: parent
                width: 72
                height: 72
                radius: 36
                color: root.participant?.color ?? "transparent"
                Text {
                    anchors.centerIn: parent
                    text: root.participant?.initials ?? ""
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 22
                    font.weight: Font.Bold
                }
            }
        }
    }

    // Keeps the name bar readable over bright pictures.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: nameBar.height + 36
        radius: 18
        visible: root.participant?.videoEnabled ?? false
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.55) }
        }
    }

    MuteStatusBadge {
        objectName: "tileMuteBadge"
        // A tile too short for both would show the badge over the name; the name bar's
        // crossed-out microphone still tells.
        visible: root.muted && y + height + 8 <= nameBar.y
        x: 12
        y: 12
        compact: false
    }

    Row {
        id: nameBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        visible: root.participant !== null

        Text {
            objectName: "tileName"
            anchors.verticalCenter: parent.verticalCenter
            width: nameBar.width - (handIcon.visible ? handIcon.width + 6 : 0) - micIcon.width
            text: root.participant?.name ?? ""
            // Names come from other people: shown as typed, never as markup.
            textFormat: Text.PlainText
            color: "white"
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        MaterialIcon {
            id: handIcon
            objectName: "tileHandIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.participant?.handRaised ?? false
            name: "back_hand"
            size: 18
            color: "#FFC107"
        }
        Item {
            width: 6
            height: 1
            visible: handIcon.visible
        }
        MaterialIcon {
            id: micIcon
            objectName: "tileMicIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: root.muted ? "mic_off" : "mic"
            size: 18
            color: viewModel.audioIconColor
        }
    }

    // Drawn over the video so that the picture's edge never shows beside it.
    Rectangle {
        objectName: "tileBorder"
        anchors.fill: parent
        radius: 18
        color: "transparent"
        border.width: root.pinned ? 3.0 : 1.2
        border.color: root.pinned ? "#448AFF" : "#1FFFFFFF"
        Behavior on border.width { NumberAnimation { duration: 200 } }
        Behavior on border.color { ColorAnimation { duration: 200 } }
    }

    // Whoever is speaking, in the accent colour; no fade, so it never lags the voice.
    Rectangle {
        objectName: "tileSpeakingRing"
        anchors.fill: parent
        radius: 18
        color: "transparent"
        visible: root.participant?.isSpeaking ?? false
        border.width: 3
        border.color: Theme.secondary
    }

    TapHandler {
        onTapped: root.tapped()
    }
}
