import QtQuick
import Corvane

// The floating self-view. It fills the area it is laid over and places the framed
// local camera inside it; only the frame takes pointer input, everywhere else input
// reaches what lies below.
Item {
    id: root

    property VideoRenderer renderer
    property bool videoEnabled
    property bool isMuted
    property bool isSpeaking
    // The announced rotation of the local camera; like CamView's, it takes the place of
    // Item.rotation, which this view never uses.
    property int rotation
    property bool mirror: true
    property real frameWidth: 180
    property real frameHeight: 112
    property real margin: 12
    property bool showControls: true

    signal toggleCamera()
    signal toggleMic()

    DraggableCamViewGeometry {
        id: geometry
        areaSize: Qt.size(root.width, root.height)
        frameSize: Qt.size(root.frameWidth, root.frameHeight)
        margin: root.margin
    }

    CamFrame {
        objectName: "selfView"
        x: geometry.shownPosition.x
        y: geometry.shownPosition.y
        width: root.frameWidth
        height: root.frameHeight
        renderer: root.renderer
        videoEnabled: root.videoEnabled
        isMuted: root.isMuted
        isSpeaking: root.isSpeaking
        rotation: root.rotation
        mirror: root.mirror
        showControls: root.showControls
        onToggleCamera: root.toggleCamera()
        onToggleMic: root.toggleMic()

        DragHandler {
            target: null
            onActiveChanged: if (active) geometry.beginDrag()
            onTranslationChanged: if (active) geometry.dragTo(Qt.point(translation.x, translation.y))
        }
    }

    // The local camera in a rounded, shadowed frame, with its camera and microphone buttons.
    component CamFrame: Item {
        id: frame
        property VideoRenderer renderer
        property bool videoEnabled
        property bool isMuted
        property bool isSpeaking
        property int rotation
        property bool mirror
        property bool showControls

        signal toggleCamera()
        signal toggleMic()

        SoftGlow {
            anchors.fill: parent
            anchors.topMargin: 6
            glowRadius: 10
            spread: 0.1
            cornerRadius: 16 + glowRadius
            color: Qt.rgba(0, 0, 0, 0.45)
        }

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Qt.rgba(0, 0, 0, 0.45)
        }

        CamView {
            objectName: "selfViewVideo"
            anchors.fill: parent
            renderer: frame.renderer
            videoEnabled: frame.videoEnabled
            isMuted: frame.isMuted
            rotation: frame.rotation
            useSignalingRotationFallback: false
            mirror: frame.mirror
            objectFit: VideoFit.Cover
            portraitAwareCover: false
            portraitAwareContain: false
            borderRadius: 16
            showControls: frame.showControls
            controlsInitiallyVisible: true
            showCameraButton: true
            showMicButton: true
            onToggleCamera: frame.toggleCamera()
            onToggleMic: frame.toggleMic()
            placeholder: Component {
                Rectangle {
                    color: "#111111"
                    MaterialIcon {
                        anchors.centerIn: parent
                        name: "videocam_off"
                        size: 36
                        color: Qt.rgba(1, 1, 1, 0.5)
                    }
                }
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "transparent"
            border.width: 1
            border.color: "#3DFFFFFF"
        }

        // The speaking ring in the accent colour, as on the tiles.
        Rectangle {
            objectName: "selfViewSpeakingRing"
            anchors.fill: parent
            radius: 16
            color: "transparent"
            visible: frame.isSpeaking
            border.width: 3
            border.color: Theme.secondary
        }

        MuteStatusBadge {
            objectName: "selfViewMuteBadge"
            visible: frame.isMuted
            x: 10
            y: 10
            compact: true
        }
    }
}
