import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// What a room is: the badge, the introduction and three facts.
PanelFrame {
    id: panel
    // The room created last, or undefined.
    property var room

    component InfoRow: RowLayout {
        property string icon
        property string text
        Layout.fillWidth: true
        spacing: 10
        MaterialIcon { name: parent.icon; size: 18; color: Theme.infoIcon; Layout.alignment: Qt.AlignTop }
        Label { text: parent.text; wrapMode: Text.Wrap; color: Qt.rgba(1, 1, 1, 0.85); Layout.fillWidth: true }
    }

    Label {
        text: qsTr("create_room.badge")
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: Theme.infoIcon
        leftPadding: 10
        rightPadding: 10
        topPadding: 4
        bottomPadding: 4
        background: Rectangle { radius: height / 2; color: Qt.rgba(0.23, 0.48, 1, 0.18) }
    }
    Label {
        text: qsTr("create_room.intro_title")
        font.pixelSize: 26
        font.weight: Font.Bold
        color: "white"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        text: qsTr("create_room.intro_body")
        color: Qt.rgba(1, 1, 1, 0.7)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.bottomMargin: 8
    }
    InfoRow {
        icon: "schedule"
        text: panel.room ? L10n.format(qsTr("create_room.valid_until"), { time: L10n.timeOfDay(panel.room.expiresAt) })
                         : qsTr("create_room.lifetime")
    }
    InfoRow { icon: "link"; text: qsTr("create_room.shareable_link") }
    InfoRow { icon: "videocam"; text: qsTr("create_room.prejoin_media") }
}
