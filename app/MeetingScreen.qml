import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The meeting: who is here, the self-view, and the way out.
Page {
    id: screen
    property string roomId
    property string participantName
    property MediasoupService service
    signal leaveRequested()

    background: Rectangle { color: Theme.page }

    MeetingScreenState {
        id: state
        roomId: screen.roomId
        participantName: screen.participantName
        service: screen.service
        Component.onCompleted: start()
        onFailed: error => screen.ApplicationWindow.window.showNotice(L10n.format(qsTr("app.error"), { error: error }))
    }

    header: ToolBar {
        background: Rectangle { color: Theme.appBar }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            Label {
                text: L10n.format(qsTr("meeting.room_label"), { roomId: screen.roomId.toUpperCase() })
                font.weight: Font.DemiBold
                color: "white"
                Layout.fillWidth: true
            }
            LanguageSwitcherButton {}
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        Label {
            objectName: "participantsText"
            Layout.alignment: Qt.AlignHCenter
            color: Qt.rgba(1, 1, 1, 0.7)
            text: state.participantNames.length === 0 ? qsTr("meeting.waiting_for_participants")
                                                       : state.participantNames.join(", ")
        }
        Button {
            objectName: "endButton"
            Layout.alignment: Qt.AlignHCenter
            onClicked: screen.leaveRequested()
            background: Rectangle { radius: 20; color: "#E53935" }
            contentItem: ButtonContent { icon: "call_end"; text: qsTr("meeting.end") }
        }
    }

    CamView {
        objectName: "selfView"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 240
        height: 135
        renderer: state.selfRenderer
        videoEnabled: true
        mirror: true
        objectFit: VideoFit.Cover
        borderRadius: 12
        placeholder: Component {
            Rectangle {
                color: "#1E1E1E"
                Label { anchors.centerIn: parent; text: qsTr("meeting.you"); color: "white" }
            }
        }
    }
}
