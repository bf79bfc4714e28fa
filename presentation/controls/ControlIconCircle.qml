import QtQuick
import Corvane

// The round well that holds a control button's icon, tinted like its button.
Rectangle {
    property string icon
    property color iconColor
    property real iconSize
    property color accent
    property bool isActive
    radius: width / 2
    color: isActive ? Qt.rgba(accent.r, accent.g, accent.b, 0.18) : Qt.rgba(1, 1, 1, 0.06)
    border.width: 1
    border.color: isActive ? Qt.rgba(accent.r, accent.g, accent.b, 0.42) : Qt.rgba(1, 1, 1, 0.08)

    MaterialIcon {
        anchors.centerIn: parent
        name: parent.icon
        color: parent.iconColor
        size: parent.iconSize
    }
}
