import QtQuick
import Corvane

// An icon cell of the collapsed control bar for one action; its label is spoken, not shown.
CompactControlCell {
    id: cell
    required property meetingControlAction controlAction

    objectName: "compactButton_" + controlAction.typeName
    text: qsTr(controlAction.label)
    tooltip: qsTr(controlAction.tooltip)
    iconName: controlAction.icon
    isActive: controlAction.isActive

    ControlBadge {
        visible: cell.controlAction.badge !== ""
        text: cell.controlAction.badge
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
    }
}
