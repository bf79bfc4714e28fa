import QtQuick
import QtQuick.Controls
import Corvane

// A transient notice at the bottom of the window.
Popup {
    id: notice
    property alias text: label.text

    function show(message) {
        text = message
        open()
        hideTimer.restart()
    }

    parent: Overlay.overlay
    x: (parent.width - width) / 2
    y: parent.height - height - 32
    padding: 14
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { radius: 8; color: "#323232" }
    // Notices carry texts from the server and other people: shown as they are.
    contentItem: Label { id: label; textFormat: Text.PlainText; color: "white"; wrapMode: Text.Wrap }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.animationDuration } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.animationDuration } }

    Timer { id: hideTimer; interval: 4000; onTriggered: notice.close() }
}
