import QtQuick
import Corvane

// The floating control bar at the bottom of the meeting screen. It shows the meeting
// screen's flags and hands every press back through its signals; it owns no meeting
// state. From 900 wide it shows a labelled tile per action, below that a few icon
// cells and a "more" cell that opens the rest in a sheet.
Item {
    id: root
    property bool isMuted
    property bool isVideoEnabled
    property bool isScreenSharing
    property bool isWhiteboardOpen
    property bool isWhiteboardAvailable
    property bool isRecording
    property int participantCount
    property bool isChatOpen
    // What the frosted panel blurs: the scene behind the bar, not containing the bar.
    property Item blurSource

    signal toggleMute()
    signal toggleVideo()
    signal toggleScreenShare()
    signal toggleWhiteboard()
    signal toggleRecording()
    signal showParticipants()
    signal toggleChat()
    signal showDevices()

    readonly property bool collapsed: width < 900

    implicitHeight: panel.height

    MeetingControlsViewModel {
        id: controls
        isMuted: root.isMuted
        isVideoEnabled: root.isVideoEnabled
        isScreenSharing: root.isScreenSharing
        isWhiteboardOpen: root.isWhiteboardOpen
        isWhiteboardAvailable: root.isWhiteboardAvailable
        isRecording: root.isRecording
        participantCount: root.participantCount
        isChatOpen: root.isChatOpen
        themeAccentColor: Theme.secondary
        onToggleMute: root.toggleMute()
        onToggleVideo: root.toggleVideo()
        onToggleScreenShare: root.toggleScreenShare()
        onToggleWhiteboard: root.toggleWhiteboard()
        onToggleRecording: root.toggleRecording()
        onShowParticipants: root.showParticipants()
        onToggleChat: root.toggleChat()
        onShowDevices: root.showDevices()
    }

    FrostedControlPanel {
        id: panel
        objectName: "meetingControlsPanel"
        readonly property real horizontalInset: root.collapsed ? 12 : 14
        readonly property real verticalInset: 12
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.collapsed ? root.width : Math.min(root.width, 1120)
        height: form.height + 2 * verticalInset
        radius: root.collapsed ? 28 : 32
        blurSource: root.blurSource

        Loader {
            id: form
            x: panel.horizontalInset
            y: panel.verticalInset
            width: panel.width - 2 * panel.horizontalInset
            sourceComponent: root.collapsed ? collapsedForm : fullForm
        }
    }

    Component {
        id: fullForm
        Item {
            height: tiles.height
            // The clip reaches 4 above the row, where the badges stick out of the tiles.
            Item {
                y: -4
                width: parent.width
                height: parent.height + 4
                clip: true

                // Should the row ever outgrow the panel, it scrolls instead of spilling over.
                Flickable {
                    objectName: "fullControls"
                    y: 4
                    width: parent.width
                    height: tiles.height
                    contentWidth: Math.max(width, tiles.width)
                    contentHeight: height
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds

                    Row {
                        id: tiles
                        // Each control's slot: a tile and its margins. Eight controls fit the
                        // narrowest full form (900 px) when each gives up a little room.
                        readonly property real slotWidth: Math.max(104, Math.min(120, Math.floor(
                            parent.width / Math.max(1, controls.actions.length))))
                        x: (parent.width - width) / 2
                        Repeater {
                            model: controls.actions
                            Item {
                                required property meetingControlAction modelData
                                width: tiles.slotWidth
                                height: tile.implicitHeight
                                MeetingControlButton {
                                    id: tile
                                    x: 4
                                    width: tiles.slotWidth - 8
                                    controlAction: parent.modelData
                                    accentColor: controls.accentColor(controlAction)
                                    iconColor: controls.iconColor(controlAction)
                                    labelColor: controls.labelColor(controlAction)
                                    onClicked: controls.press(controlAction)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: collapsedForm
        CollapsedMeetingControls {
            objectName: "collapsedControls"
            viewModel: controls
        }
    }
}
