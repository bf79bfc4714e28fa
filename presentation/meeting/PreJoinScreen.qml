import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The pre-join page of one room: checks the room and tells until when it can be joined.
Page {
    id: screen
    property string roomId
    property var initialRoom

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0; color: "#08101E" }
            GradientStop { position: 0.5; color: "#0F1728" }
            GradientStop { position: 1; color: "#141414" }
        }
    }

    PreJoinScreenState {
        id: state
        services: MyApp.services
        roomId: screen.roomId
        initialRoom: screen.initialRoom
        Component.onCompleted: prepare()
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

            PanelFrame {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                Layout.preferredWidth: Math.min(420, scroll.availableWidth - 48)

                Label {
                    text: L10n.format(qsTr("prejoin.join_room"), { roomId: screen.roomId.toUpperCase() })
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    color: "white"
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "roomStatusText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: state.roomError !== "" ? "#FF5252" : Qt.rgba(1, 1, 1, 0.7)
                    text: state.roomError !== "" ? state.roomError
                        : !state.hasRoom ? qsTr("prejoin.checking_room")
                        : L10n.format(qsTr("prejoin.room_joinable_until"), { time: L10n.timeOfDay(state.room.expiresAt) })
                }
                Button {
                    visible: state.roomError !== ""
                    flat: true
                    enabled: !state.isPreparing
                    onClicked: state.prepare()
                    contentItem: ButtonContent { icon: "refresh"; color: Theme.secondary; text: qsTr("prejoin.retry_room_check") }
                }
            }

            AppVersionFooter {
                Layout.fillWidth: true
            }
        }
    }
}
