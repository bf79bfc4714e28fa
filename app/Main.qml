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

    // The first screen is built in; the pre-join and meeting screens, with all they bring
    // (camera views, effects and their libraries), are read in the background once the
    // window has shown, so that it shows the sooner. A navigation that comes first reads
    // its screen then.
    readonly property var laterPageFiles: ({ preJoin: "presentation/meeting/PreJoinScreen.qml", meeting: "app/MeetingScreen.qml" })
    property var laterPages: ({})
    property var pageShown: null

    function pageComponent(screen, mode) {
        const file = laterPageFiles[screen]
        if (file === undefined)
            return createRoomPage
        if (laterPages[screen] === undefined)
            laterPages[screen] = Qt.createComponent(Qt.resolvedUrl(file), mode)
        return laterPages[screen]
    }

    // Every navigation replaces the whole history, so there is no way back.
    function showPage(page) {
        pageShown = page
        const component = pageComponent(page.screen, Component.PreferSynchronous)
        if (component.status === Component.Loading) {
            const whenRead = () => {
                component.statusChanged.disconnect(whenRead)
                if (pageShown === page)
                    showPage(page)
            }
            component.statusChanged.connect(whenRead)
            return
        }
        if (component.status === Component.Error) {
            console.error(component.errorString())
            return
        }
        const item = stack.replace(null, component, page.inputs)
        if (page.screen === "preJoin")
            item.joinRequested.connect((roomId, participantName, visit) => MyApp.openMeeting(roomId, participantName, visit))
        else if (page.screen === "meeting")
            item.leaveRequested.connect(() => MyApp.navigate("/"))
    }

    Connections {
        id: readingLaterPages
        target: window
        function onFrameSwapped() {
            readingLaterPages.enabled = false
            for (const screen in window.laterPageFiles)
                window.pageComponent(screen, Component.Asynchronous)
        }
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
