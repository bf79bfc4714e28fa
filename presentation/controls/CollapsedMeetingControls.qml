import QtQuick
import Corvane

// The narrow control bar: equal cells for mute, video and participants, and a "more"
// cell that opens the other actions in a sheet.
Item {
    id: collapsed
    required property MeetingControlsViewModel viewModel
    readonly property real cellWidth: width / (viewModel.compactPrimaryActions.length + 1)

    implicitHeight: cells.implicitHeight

    function showOverflowSheet(actions) { sheet.actions = actions; sheet.open() }

    Row {
        id: cells
        Repeater {
            model: collapsed.viewModel.compactPrimaryActions
            Item {
                required property meetingControlAction modelData
                width: collapsed.cellWidth
                height: button.implicitHeight
                CompactIconControlButton {
                    id: button
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    controlAction: parent.modelData
                    accentColor: collapsed.viewModel.accentColor(controlAction)
                    iconColor: collapsed.viewModel.iconColor(controlAction)
                    onClicked: collapsed.viewModel.press(controlAction)
                }
            }
        }
        Item {
            width: collapsed.cellWidth
            height: more.implicitHeight
            CompactStaticControlButton {
                id: more
                objectName: "compactButton_more"
                anchors.fill: parent
                anchors.leftMargin: 4
                anchors.rightMargin: 4
                tooltip: qsTr("meeting.more_options")
                onClicked: collapsed.showOverflowSheet(collapsed.viewModel.compactOverflowActions)
            }
        }
    }

    MeetingControlsOverflowSheet {
        id: sheet
        viewModel: collapsed.viewModel
        width: collapsed.Window.width
        maximumHeight: collapsed.Window.height
    }
}
