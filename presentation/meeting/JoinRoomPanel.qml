import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// Open a room someone else created, from its id or its shared link.
PanelFrame {
    id: panel
    required property CreateRoomScreenState state
    signal roomEntered(string route)
    property bool showInvalid: false

    function submit() {
        const route = panel.state.routeForRoomInput(field.text)
        panel.showInvalid = route === ""
        if (route !== "")
            panel.roomEntered(route)
    }

    Label {
        text: qsTr("create_room.join_title")
        font.pixelSize: 18
        font.weight: Font.Bold
        color: "white"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        text: qsTr("create_room.join_body")
        color: Qt.rgba(1, 1, 1, 0.7)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        TextField {
            id: field
            objectName: "joinField"
            Layout.fillWidth: true
            placeholderText: qsTr("create_room.join_field_label")
            onTextEdited: panel.showInvalid = false
            onAccepted: panel.submit()
        }
        Button {
            objectName: "joinButton"
            text: qsTr("create_room.join_button")
            enabled: field.text.trim() !== ""
            onClicked: panel.submit()
        }
    }
    Label {
        objectName: "joinInvalidText"
        visible: panel.showInvalid
        text: qsTr("create_room.join_invalid")
        color: Theme.error
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
