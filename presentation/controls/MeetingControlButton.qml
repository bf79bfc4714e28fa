import QtQuick
import QtQuick.Controls
import Corvane

// A labelled tile of the full control bar for one action.
AbstractButton {
    id: tile
    required property meetingControlAction controlAction
    required property color accentColor
    required property color iconColor
    required property color labelColor

    objectName: "controlTile_" + controlAction.typeName
    width: 112
    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    text: qsTr(controlAction.label)
    Accessible.description: qsTr(controlAction.tooltip)
    ToolTip.text: qsTr(controlAction.tooltip)
    ToolTip.delay: 400
    ToolTip.visible: hovered

    background: ControlSurface {
        control: tile
        accent: tile.accentColor
        isActive: tile.controlAction.isActive
        radius: 20
    }

    contentItem: Column {
        spacing: 8
        ControlIconCircle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            icon: tile.controlAction.icon
            iconColor: tile.iconColor
            iconSize: 21
            accent: tile.accentColor
            isActive: tile.controlAction.isActive
        }
        Text {
            objectName: "controlLabel"
            width: parent.width
            text: tile.text
            color: tile.labelColor
            font.pixelSize: 11
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    ControlBadge {
        visible: tile.controlAction.badge !== ""
        text: tile.controlAction.badge
        x: tile.width - width + 4
        y: -4
    }
}
