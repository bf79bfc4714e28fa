import QtQuick
import QtQuick.Controls
import Corvane

// The modal bottom sheet of the collapsed control bar: one row per action, with its
// icon, label and description. A chosen row closes the sheet, then runs its action.
Drawer {
    id: sheet
    required property MeetingControlsViewModel viewModel
    property real maximumHeight
    // Set on opening: the sheet does not follow later changes while it is open.
    property var actions: []

    objectName: "overflowSheet"
    edge: Qt.BottomEdge
    modal: true
    // Only the "more" button opens it, never a drag from the window's edge.
    dragMargin: 0
    height: Math.min(list.implicitHeight + topPadding + bottomPadding, maximumHeight)

    // The style's dim lightens the stage; a sheet over a dark meeting darkens it.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }

    Flickable {
        anchors.fill: parent
        contentHeight: list.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: list
            width: parent.width
            Repeater {
                model: sheet.actions
                Column {
                    id: entry
                    required property meetingControlAction modelData
                    required property int index
                    width: list.width

                    Rectangle {
                        visible: entry.index > 0
                        width: parent.width
                        height: 1
                        color: Qt.rgba(1, 1, 1, 0.1)
                    }
                    ItemDelegate {
                        objectName: "overflowRow_" + entry.modelData.typeName
                        width: parent.width
                        text: qsTr(entry.modelData.label)
                        onClicked: {
                            sheet.close()
                            sheet.viewModel.press(entry.modelData)
                        }
                        contentItem: Row {
                            spacing: 24
                            Item {
                                width: 24
                                height: 24
                                anchors.verticalCenter: parent.verticalCenter
                                MaterialIcon {
                                    name: entry.modelData.icon
                                    color: sheet.viewModel.iconColor(entry.modelData)
                                }
                                ControlBadge {
                                    visible: entry.modelData.badge !== ""
                                    text: entry.modelData.badge
                                    x: 24 + 10 - width
                                    y: -6
                                }
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 48
                                Label {
                                    width: parent.width
                                    text: qsTr(entry.modelData.label)
                                    font.pixelSize: 16
                                    elide: Text.ElideRight
                                }
                                Label {
                                    width: parent.width
                                    text: qsTr(entry.modelData.tooltip)
                                    font.pixelSize: 14
                                    opacity: 0.7
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
