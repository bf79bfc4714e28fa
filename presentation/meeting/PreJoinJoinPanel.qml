import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The room, its status, the name field, the readiness chips and the join button.
PanelFrame {
    id: panel
    required property PreJoinScreenState state
    required property string roomId

    component StatusChip: Rectangle {
        id: chip
        property string icon
        property string label
        property bool isReady
        readonly property color tint: isReady ? "#69F0AE" : "#FFAB40"
        implicitWidth: chipRow.implicitWidth + 20
        implicitHeight: chipRow.implicitHeight + 10
        radius: height / 2
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
        border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.2)
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 6
            MaterialIcon { name: chip.icon; size: 16; color: chip.tint; anchors.verticalCenter: parent.verticalCenter }
            Label { text: chip.label; font.pixelSize: 12; color: "white"; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    Label {
        text: L10n.format(qsTr("prejoin.join_room"), { roomId: panel.roomId.toUpperCase() })
        font.pixelSize: 22
        font.weight: Font.Bold
        color: "white"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: "roomStatusText"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: panel.state.roomError !== "" ? "#FF5252" : Qt.rgba(1, 1, 1, 0.7)
        text: panel.state.roomError !== "" ? panel.state.roomError
            : !panel.state.hasRoom ? qsTr("prejoin.checking_room")
            : L10n.format(qsTr("prejoin.room_joinable_until"), { time: L10n.timeOfDay(panel.state.room.expiresAt) })
    }
    Button {
        visible: panel.state.roomError !== ""
        flat: true
        onClicked: panel.state.prepare()
        contentItem: ButtonContent { icon: "refresh"; color: Theme.secondary; text: qsTr("prejoin.retry_room_check") }
    }
    TextField {
        objectName: "nameField"
        Layout.fillWidth: true
        Layout.topMargin: 8
        placeholderText: qsTr("prejoin.your_name")
        ToolTip.text: qsTr("prejoin.name_hint")
        ToolTip.visible: activeFocus && text === ""
        EnterKey.type: Qt.EnterKeyDone
        onTextEdited: panel.state.name = text
        onAccepted: panel.state.joinMeeting()
    }
    Flow {
        Layout.fillWidth: true
        spacing: 8
        StatusChip {
            icon: "videocam"
            label: panel.state.cameraReady ? qsTr("prejoin.camera_ready") : qsTr("prejoin.camera_unavailable")
            isReady: panel.state.cameraReady
        }
        StatusChip {
            icon: "mic"
            label: panel.state.microphoneReady ? qsTr("prejoin.microphone_ready") : qsTr("prejoin.microphone_unavailable")
            isReady: panel.state.microphoneReady
        }
    }
    DevicePickers {
        Layout.fillWidth: true
        pickers: panel.state.devicePickers
    }
    Button {
        objectName: "joinMeetingButton"
        Layout.fillWidth: true
        enabled: panel.state.canJoin
        highlighted: true
        Material.accent: Theme.action
        onClicked: panel.state.joinMeeting()
        contentItem: ButtonContent {
            busy: panel.state.isJoining
            icon: "meeting_room"
            text: panel.state.isJoining ? qsTr("prejoin.joining") : qsTr("prejoin.join_meeting")
        }
    }
    Label {
        objectName: "requirementsHint"
        visible: panel.state.showRequirementsHint
        text: qsTr("prejoin.requirements_hint")
        color: Qt.rgba(1, 1, 1, 0.54)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
