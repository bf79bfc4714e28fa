import QtQuick
import QtQuick.Controls
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Corvane

// Live video of a camera or a shared screen in a rounded tile, or the caller's
// placeholder while there is none. An interactive tile carries a camera and a
// microphone button that a tap on the tile shows or hides.
Item {
    id: root

    property VideoRenderer renderer
    property bool videoEnabled
    property bool isMuted
    // The rotation the sender announced through signalling. It deliberately takes the
    // place of Item.rotation: a tile is never turned as a whole, and a caller that sets
    // the announced rotation must not turn the tile.
    property int rotation
    // Use the announced rotation when the frames themselves report none.
    property bool useSignalingRotationFallback
    property bool mirror
    property int objectFit: VideoFit.Cover
    // Overrides every other rule when set.
    property int fit: VideoFit.Unset
    property bool portraitAwareCover
    property bool portraitAwareContain
    property real borderRadius
    // What lies behind the tile, when it is one plain colour: the rounded corners are
    // then painted in it instead of masked out.
    property color cornerColor: "transparent"
    property Component placeholder
    property bool showControls
    property bool controlsInitiallyVisible
    // The buttons exist only when the caller handles their signals.
    property bool showCameraButton
    property bool showMicButton

    signal toggleCamera()
    signal toggleMic()

    CamViewModel {
        id: viewModel
        controlsInitiallyVisible: root.controlsInitiallyVisible
    }

    Item {
        id: content
        anchors.fill: parent
        // Masking takes an offscreen pass and a second window frame for every picture;
        // painting the corners over is nearly free, where the colour behind is known.
        // Without shaders (the software adaptation) the corners stay square.
        layer.enabled: root.borderRadius > 0 && root.cornerColor.a === 0 && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: OpacityMask { maskSource: roundedMask }

        Loader {
            id: core
            anchors.fill: parent
            sourceComponent: root.videoEnabled && root.renderer && root.renderer.hasSource ? nativeVideo : root.placeholder
        }

        Loader {
            id: buildControls
            anchors.fill: parent
            active: root.showControls && viewModel.controlsVisible
            sourceComponent: controls
        }
    }

    Rectangle {
        id: roundedMask
        anchors.fill: parent
        radius: root.borderRadius
        visible: false
    }

    // The corners outside the rounded shape, in the colour behind the tile: the inner
    // edge of a border as thick as the radius is the rounded shape itself, and the
    // clip keeps the rest of the border off the neighbours.
    Item {
        anchors.fill: parent
        clip: true
        visible: root.borderRadius > 0 && root.cornerColor.a > 0
        Rectangle {
            anchors.fill: parent
            anchors.margins: -root.borderRadius
            radius: 2 * root.borderRadius
            color: "transparent"
            border.width: root.borderRadius
            border.color: root.cornerColor
        }
    }

    TapHandler {
        enabled: root.showControls
        onTapped: viewModel.toggleControls()
    }

    Component {
        id: nativeVideo
        NativeCamVideoView {
            renderer: root.renderer
            objectFit: root.objectFit
            fit: root.fit
            portraitAwareCover: root.portraitAwareCover
            portraitAwareContain: root.portraitAwareContain
            signalledRotation: root.rotation
            useSignalingRotationFallback: root.useSignalingRotationFallback
            mirror: root.mirror
        }
    }

    Component {
        id: controls
        Item {
            Row {
                objectName: "camControls"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8

                ControlChip {
                    objectName: "camCameraButton"
                    visible: root.showCameraButton
                    icon: root.videoEnabled ? "videocam" : "videocam_off"
                    color: root.videoEnabled ? "#69F0AE" : "#FF5252"
                    tooltip: root.videoEnabled ? qsTr("camera.turn_off") : qsTr("camera.turn_on")
                    onTap: root.toggleCamera()
                }
                // Stays even without buttons, so the row never collapses to nothing.
                Item { width: 8; height: 1 }
                ControlChip {
                    objectName: "camMicButton"
                    visible: root.showMicButton
                    icon: root.isMuted ? "mic_off" : "mic"
                    color: root.isMuted ? "#FF5252" : "#40C4FF"
                    tooltip: root.isMuted ? qsTr("camera.unmute") : qsTr("camera.mute")
                    onTap: root.toggleMic()
                }
            }
        }
    }

    // The renderer's picture, turned, mirrored and scaled as the frames and inputs say.
    component NativeCamVideoView: Item {
        id: view
        property VideoRenderer renderer
        property int objectFit
        property int fit
        property bool portraitAwareCover
        property bool portraitAwareContain
        property int signalledRotation
        property bool useSignalingRotationFallback
        property bool mirror
        // VideoOutput needs shaders, which Qt Quick's software adaptation has none of:
        // there the pictures come as RGB images, converted where they are copied.
        readonly property bool drawsImages: GraphicsInfo.api === GraphicsInfo.Software
        clip: true

        CamVideoSurface {
            id: surface
            renderer: view.renderer
            videoSink: picture.item ? picture.item.videoSink : null
            rgbPictures: view.drawsImages
            signalledRotation: view.signalledRotation
            useSignalingRotationFallback: view.useSignalingRotationFallback
            objectFit: view.objectFit
            fit: view.fit
            portraitAwareCover: view.portraitAwareCover
            portraitAwareContain: view.portraitAwareContain
            availableSize: Qt.size(view.width, view.height)
            devicePixelRatio: Screen.devicePixelRatio
        }

        Item {
            id: frameBox
            anchors.centerIn: parent
            width: surface.frameSize.width
            height: surface.frameSize.height
            // Mirrors the picture as seen on screen, after its rotation.
            transform: Scale {
                origin.x: frameBox.width / 2
                xScale: view.mirror ? -1 : 1
            }

            Loader {
                id: picture
                anchors.centerIn: parent
                width: surface.outputSize.width
                height: surface.outputSize.height
                rotation: surface.outputRotation
                sourceComponent: view.drawsImages ? imagePicture : videoPicture
            }
        }

        Component {
            id: videoPicture
            VideoOutput {
                orientation: surface.outputOrientation
                fillMode: VideoOutput.Stretch
            }
        }

        Component {
            id: imagePicture
            VideoImage {
                orientation: surface.outputOrientation
            }
        }
    }

    // A small rounded button of the overlay.
    component ControlChip: Item {
        id: chip
        property string icon
        property color color: "white"
        property string tooltip
        signal tap()

        implicitWidth: 36
        implicitHeight: 36
        Accessible.role: Accessible.Button
        Accessible.name: tooltip
        Accessible.onPressAction: tap()
        ToolTip.text: tooltip
        ToolTip.delay: 500
        ToolTip.visible: area.containsMouse || area.held

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.65)
            border.width: 1
            border.color: "#3DFFFFFF"
        }
        MaterialIcon {
            anchors.centerIn: parent
            name: chip.icon
            color: chip.color
            size: 18
        }
        // Takes the press, so a tap on the button does not also toggle the overlay.
        MouseArea {
            id: area
            property bool held
            anchors.fill: parent
            hoverEnabled: true
            onPressedChanged: held = false
            onPressAndHold: held = true
            onClicked: chip.tap()
        }
    }
}
