import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// Create a room, then copy its link or continue to it.
PanelFrame {
    id: panel
    required property CreateRoomScreenState state
    signal continueClicked()

    Label {
        text: qsTr("create_room.setup_title")
        font.pixelSize: 20
        font.weight: Font.Bold
        color: "white"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        text: qsTr("create_room.setup_body")
        color: Qt.rgba(1, 1, 1, 0.7)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Button {
        objectName: "createButton"
        Layout.fillWidth: true
        Layout.topMargin: 8
        enabled: !panel.state.creating
        highlighted: true
        Material.accent: Theme.action
        onClicked: panel.state.createRoom()
        contentItem: ButtonContent {
            busy: panel.state.creating
            icon: "add_link"
            text: panel.state.creating ? qsTr("create_room.creating") : qsTr("create_room.create_button")
        }
    }
    Label {
        objectName: "errorText"
        visible: panel.state.errorText !== ""
        text: panel.state.errorText
        color: Theme.error
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Rectangle {
        visible: panel.state.hasRoom
        Layout.fillWidth: true
        implicitHeight: roomColumn.implicitHeight + 28
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(1, 1, 1, 0.12)
        ColumnLayout {
            id: roomColumn
            anchors.fill: parent
            anchors.margins: 14
            spacing: 6
            Label {
                objectName: "roomIdText"
                text: L10n.format(qsTr("create_room.room_id"), { roomId: panel.state.room.roomId })
                font.weight: Font.Bold
                color: "white"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TextEdit {
                objectName: "roomLinkText"
                text: panel.state.roomLink
                readOnly: true
                selectByMouse: true
                color: Theme.infoIcon
                selectionColor: Theme.primary
                wrapMode: Text.WrapAnywhere
                font.pixelSize: 13
                Layout.fillWidth: true
            }
        }
    }
    RowLayout {
        visible: panel.state.hasRoom
        Layout.fillWidth: true
        spacing: 12
        Button {
            objectName: "copyLinkButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            flat: true
            text: qsTr("common.copy_link")
            onClicked: panel.state.copyRoomLink()
            background: Rectangle { radius: 8; color: "transparent"; border.color: Qt.rgba(1, 1, 1, 0.3) }
            contentItem: ButtonContent { icon: "content_copy"; text: qsTr("common.copy_link"); fontWeight: Font.Normal }
        }
        Button {
            objectName: "continueButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: qsTr("common.continue")
            onClicked: panel.continueClicked()
            background: Rectangle { radius: 8; color: "white" }
            contentItem: ButtonContent { icon: "arrow_forward"; iconAfterText: true; color: "black"; text: qsTr("common.continue") }
        }
    }
}
