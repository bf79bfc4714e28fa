import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The engine makes this window hidden and its host sizes, titles and shows it once the
// first frame exists.
ApplicationWindow {
    id: window
    width: 1280
    height: 820
    minimumWidth: 360
    minimumHeight: 480
    color: Theme.page

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.secondary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface

    // Every navigation replaces the whole history, so there is no way back.
    function showPage(page) {
        const screens = { createRoom: createRoomPage, preJoin: preJoinPage, meeting: meetingPage }
        stack.replace(null, screens[page.screen] ?? createRoomPage, page.inputs)
    }

    StackView {
        id: stack
        objectName: "pages"
        anchors.fill: parent
        visible: L10n.loadError === ""
        Component.onCompleted: window.showPage(MyApp.page)
    }

    Connections {
        target: MyApp
        function onPageChanged() { window.showPage(MyApp.page) }
    }

    Component {
        id: createRoomPage
        CreateRoomScreen {
            onRoomCreated: room => MyApp.openCreatedRoom(room)
            onRoomEntered: route => MyApp.navigate(route)
        }
    }

    Component {
        id: preJoinPage
        PreJoinScreen {
            onJoinRequested: (roomId, participantName, service) => MyApp.openMeeting(roomId, participantName, service)
        }
    }

    Component {
        id: meetingPage
        MeetingScreen {
            onLeaveRequested: MyApp.navigate("/")
        }
    }

    // A translation table that cannot be read replaces the whole application.
    Rectangle {
        anchors.fill: parent
        visible: L10n.loadError !== ""
        color: Theme.page
        Label {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 720)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.error
            text: L10n.loadError
        }
    }

    Notice { id: notice }
    function showNotice(text) { notice.show(text) }
}
