import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The start page: create a room, share its link, continue to its pre-join screen.
Page {
    id: screen
    signal roomCreated(var room)
    // A room someone else created, entered as its id or link.
    signal roomEntered(string route)

    background: Rectangle { color: Theme.page }

    CreateRoomScreenState {
        id: state
        startLocation: MyApp.startLocation
        onLinkCopied: screen.ApplicationWindow.window.showNotice(qsTr("create_room.link_copied"))
    }

    header: Item {
        implicitHeight: 80
        ScreenHeader {
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 24

            // Side by side when the width allows both panels, else the action panel below.
            GridLayout {
                id: panels
                readonly property real available: Math.min(scroll.availableWidth - 48, 960)
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: false
                Layout.topMargin: 24
                columns: available >= 360 + 420 + columnSpacing ? 2 : 1
                columnSpacing: 24
                rowSpacing: 24

                CreateRoomInfoPanel {
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
                    Layout.preferredWidth: Math.min(360, panels.available)
                    Layout.maximumWidth: Layout.preferredWidth
                    Layout.fillWidth: false
                    room: state.hasRoom ? state.room : undefined
                }

                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
                    Layout.preferredWidth: Math.min(420, panels.available)
                    Layout.maximumWidth: Layout.preferredWidth
                    Layout.fillWidth: false
                    spacing: 24

                    CreateRoomActionPanel {
                        Layout.fillWidth: true
                        state: state
                        onContinueClicked: screen.roomCreated(state.room)
                    }
                    JoinRoomPanel {
                        Layout.fillWidth: true
                        state: state
                        onRoomEntered: route => screen.roomEntered(route)
                    }
                }
            }

            AppVersionFooter {
                Layout.fillWidth: true
            }
        }
    }
}
