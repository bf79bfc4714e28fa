import QtQuick
import QtQuick.Controls
import Corvane

// What the collapsed bar's cells share: a rounded cell, tinted like a tile of the full
// bar, with an icon in a round well at its centre and its description as a tooltip.
AbstractButton {
    id: cell
    property string tooltip
    property string iconName
    property color iconColor: "white"
    property color accentColor: Theme.secondary
    property bool isActive
    // The well follows the cell's state unless a kind of cell tints it itself.
    property alias well: well

    implicitHeight: 56
    Accessible.description: tooltip
    ToolTip.text: tooltip
    ToolTip.delay: 400
    ToolTip.visible: hovered

    background: ControlSurface {
        control: cell
        accent: cell.accentColor
        isActive: cell.isActive
        radius: 22
    }

    ControlIconCircle {
        id: well
        anchors.centerIn: parent
        width: 38
        height: 38
        icon: cell.iconName
        iconColor: cell.iconColor
        iconSize: 20
        accent: cell.accentColor
        isActive: cell.isActive
    }
}
