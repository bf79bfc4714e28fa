import QtQuick
import QtQuick.Controls
import Corvane

// One row of a meeting sheet: an icon, a text and, optionally, a smaller line below
// it and something at its end.
ItemDelegate {
    id: row
    property string iconName
    property color iconColor: "white"
    property string subtitle
    // Shown instead of the icon, when set.
    property Component leading
    default property alias trailing: end.data

    width: parent ? parent.width : implicitWidth
    height: subtitle === "" ? 52 : 64
    leftPadding: 20
    rightPadding: 20

    contentItem: Item {
        Item {
            id: leading
            width: 40
            height: 40
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            MaterialIcon { anchors.centerIn: parent; visible: !row.leading; name: row.iconName; color: row.iconColor }
            Loader { anchors.fill: parent; sourceComponent: row.leading }
        }
        Column {
            anchors.left: leading.right
            anchors.leftMargin: 16
            anchors.right: end.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            Label { width: parent.width; text: row.text; textFormat: Text.PlainText; color: "white"; font.pixelSize: 16; elide: Text.ElideRight }
            Label {
                visible: row.subtitle !== ""
                width: parent.width
                text: row.subtitle
                color: Qt.rgba(1, 1, 1, 0.6)
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }
        Row {
            id: end
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
        }
    }
}
