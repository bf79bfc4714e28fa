import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The pre-join page of one room: the room check, the camera preview, the name.
Page {
    id: screen
    property string roomId
    property var initialRoom
    // The route opens the meeting with these; it takes the visit's service from `visit`.
    signal joinRequested(string roomId, string participantName, PreJoinScreenState visit)

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0; color: "#08101E" }
            GradientStop { position: 0.5; color: "#0F1728" }
            GradientStop { position: 1; color: "#141414" }
        }
    }

    PreJoinScreenState {
        id: state
        roomId: screen.roomId
        initialRoom: screen.initialRoom
        Component.onCompleted: prepare()
        onJoinRequested: (roomId, participantName) => screen.joinRequested(roomId, participantName, state)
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

            // Preview left and join right when the width allows both, else stacked.
            GridLayout {
                id: panels
                readonly property real available: Math.min(scroll.availableWidth - 48, 1100)
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: false
                Layout.topMargin: 24
                columns: available >= 540 + 420 + columnSpacing ? 2 : 1
                columnSpacing: 24
                rowSpacing: 24

                PreJoinPreviewPanel {
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
                    Layout.preferredWidth: Math.min(540, panels.available)
                    Layout.maximumWidth: Layout.preferredWidth
                    Layout.fillWidth: false
                    state: state
                }
                PreJoinJoinPanel {
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
                    Layout.preferredWidth: Math.min(420, panels.available)
                    Layout.maximumWidth: Layout.preferredWidth
                    Layout.fillWidth: false
                    state: state
                    roomId: screen.roomId
                }
            }

            AppVersionFooter {
                Layout.fillWidth: true
            }
        }
    }
}
