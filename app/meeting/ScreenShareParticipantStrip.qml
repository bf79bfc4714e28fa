import QtQuick
import QtQuick.Controls
import Corvane

// The participants next to a shared screen or the whiteboard: a translucent strip
// along the stage's right edge on wide stages, along its bottom edge on narrow ones.
// Fills the stage and places the strip itself; only the strip takes input.
Item {
    id: overlay
    property participantStripLayout layout
    property var participants: []
    signal participantTapped(Participant participant)

    Rectangle {
        id: strip
        objectName: "stripBox"
        readonly property real edge: overlay.layout.edgeDistance
        x: overlay.layout.vertical ? overlay.width - width - edge : edge
        y: overlay.layout.vertical ? edge : overlay.height - height - edge
        width: overlay.layout.vertical ? overlay.layout.stripExtent : overlay.width - 2 * edge
        height: overlay.layout.vertical ? overlay.height - 2 * edge : overlay.layout.stripExtent
        radius: 22
        color: Qt.rgba(0, 0, 0, 0.34)
        border.color: Qt.rgba(1, 1, 1, 0.12)

        ListView {
            anchors.fill: parent
            anchors.margins: 10
            clip: true
            spacing: 10
            orientation: overlay.layout.vertical ? ListView.Vertical : ListView.Horizontal
            boundsBehavior: Flickable.StopAtBounds
            model: overlay.participants
            delegate: ParticipantCamView {
                id: tile
                required property Participant modelData
                objectName: "stripTile"
                width: overlay.layout.tileWidth
                height: overlay.layout.tileHeight
                participant: tile.modelData
                preferContain: false
                onTapped: overlay.participantTapped(tile.modelData)
            }
        }
    }
}
