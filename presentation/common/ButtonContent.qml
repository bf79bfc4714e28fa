import QtQuick
import QtQuick.Controls

// An icon (or a small busy indicator) and a label, centred in a button.
Item {
    id: content
    property string icon
    property string text
    property color color: "white"
    property bool busy: false
    property bool iconAfterText: false
    property int fontWeight: Font.DemiBold

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(row.implicitHeight, 24)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        layoutDirection: content.iconAfterText ? Qt.RightToLeft : Qt.LeftToRight
        BusyIndicator {
            visible: content.busy
            running: visible
            width: 16
            height: 16
            padding: 0
            anchors.verticalCenter: parent.verticalCenter
        }
        MaterialIcon {
            visible: !content.busy && content.icon !== ""
            name: content.icon
            size: 18
            color: content.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: content.text
            color: content.color
            font.weight: content.fontWeight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
