import QtQuick
import QtQuick.Controls
import Corvane

// A modal sheet rising from the bottom of the meeting: as high as its rows need,
// never higher than most of the window.
Drawer {
    id: sheet
    default property alias rows: column.data

    edge: Qt.BottomEdge
    modal: true
    // Opened by its buttons only, never by a drag from the window's edge.
    dragMargin: 0
    height: Math.min(column.implicitHeight + topPadding + bottomPadding, parent ? parent.height * 0.85 : 600)
    topPadding: 12
    bottomPadding: 12

    background: Rectangle {
        color: Theme.menu
        radius: 24
        // Only the top corners are round: the bottom half is squared off below.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
        Rectangle { width: 36; height: 4; radius: 2; color: Qt.rgba(1, 1, 1, 0.24); anchors.horizontalCenter: parent.horizontalCenter; y: 8 }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: column
            width: parent.width
        }
    }
}
