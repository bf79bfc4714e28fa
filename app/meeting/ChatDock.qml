import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The chat dock over the meeting's body: a demonstration panel with three fixed
// messages; nothing is sent or received. Closed, it slides out to the right and lets
// every pointer through to the stage.
Item {
    id: dock
    property bool open
    signal closeRequested()

    // Rebuilt on every language switch, like every other text.
    readonly property var messages: [
        { author: "Anselm", time: "09:32", text: qsTr("meeting.demo_morning_team") },
        { author: "Ilka", time: "09:33", text: qsTr("meeting.demo_audio_good") },
        { author: qsTr("meeting.you"), time: "09:34", text: qsTr("meeting.demo_sprint_goals") },
    ]

    ChatPanel {
        id: panel
        objectName: "chatPanel"
        width: 280
        anchors.top: parent.top
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 120
        x: dock.width - width - 12 + (dock.open ? 0 : width * 1.05)
        opacity: dock.open ? 1 : 0
        enabled: dock.open
        visible: opacity > 0
        messages: dock.messages
        onCloseRequested: dock.closeRequested()

        Behavior on x { NumberAnimation { duration: 260; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }

    component ChatPanel: Item {
        id: chatPanel
        property var messages: []
        signal closeRequested()

        SoftGlow {
            anchors.fill: box
            glowRadius: 16
            cornerRadius: box.radius + glowRadius
            color: Qt.rgba(0, 0, 0, 0.45)
        }
        Rectangle {
            id: box
            anchors.fill: parent
            radius: 24
            color: "#111111"
            border.color: Qt.rgba(1, 1, 1, 0.12)

            ColumnLayout {
                anchors.fill: parent
                anchors.topMargin: 16
                spacing: 0

                RowLayout {
                    Layout.leftMargin: 16
                    Layout.rightMargin: 8
                    Layout.bottomMargin: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: qsTr("meeting.chat.title")
                            color: "white"
                            font.weight: Font.DemiBold
                            font.pixelSize: 16
                        }
                        Label {
                            objectName: "chatCount"
                            text: L10n.format(qsTr(chatPanel.messages.length === 1 ? "meeting.chat.message_count_one"
                                                                                   : "meeting.chat.message_count_other"),
                                              { count: String(chatPanel.messages.length) })
                            color: Qt.rgba(1, 1, 1, 0.54)
                            font.pixelSize: 12
                        }
                    }
                    ToolButton {
                        objectName: "chatCloseButton"
                        Accessible.name: qsTr("meeting.chat.close")
                        ToolTip.text: qsTr("meeting.chat.close")
                        ToolTip.visible: hovered
                        ToolTip.delay: 500
                        contentItem: MaterialIcon { name: "close"; size: 20 }
                        onClicked: chatPanel.closeRequested()
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.08) }
                ListView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.margins: 16
                    clip: true
                    spacing: 12
                    model: chatPanel.messages
                    delegate: Column {
                        id: message
                        required property var modelData
                        width: ListView.view.width
                        spacing: 4
                        Label {
                            text: message.modelData.author + " · " + message.modelData.time
                            color: Qt.rgba(1, 1, 1, 0.6)
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        Label {
                            width: parent.width
                            text: message.modelData.text
                            color: "white"
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.08) }
                TextField {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    enabled: false
                    placeholderText: qsTr("meeting.chat.disabled_hint")
                    leftPadding: 40
                    background: Rectangle {
                        radius: 18
                        color: "#1A1A1A"
                        MaterialIcon {
                            anchors.left: parent.left
                            anchors.leftMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chat_bubble_outline"
                            size: 18
                            color: Qt.rgba(1, 1, 1, 0.4)
                        }
                    }
                }
            }
        }
    }
}
