import QtQuick
import Corvane

// Participants in even rows; a short last row keeps the tile width of the rows above.
Item {
    id: root

    // The Participants in order: a C++ QList<Participant *> or a JS array. Not a QML
    // list property: assigning one clears it and appends entry by entry, and the grid
    // would rebuild its tiles at every step.
    property var participants: []
    // Given the grid's width, the wanted number of columns.
    property var columnCountFor: width => 1
    property real spacing
    // What lies behind the grid when it is one plain colour (see CamView).
    property color tileCornerColor: "transparent"

    signal participantTapped(Participant participant)

    ParticipantGridLayout {
        id: layout
        participants: root.participants
        requestedColumns: root.columnCountFor(root.width)
    }

    Text {
        objectName: "gridWaitingText"
        anchors.centerIn: parent
        visible: layout.count === 0
        text: qsTr("meeting.waiting_for_participants")
        color: "#8AFFFFFF"
        font.pixelSize: 16
    }

    Column {
        anchors.fill: parent
        spacing: root.spacing

        Repeater {
            // Counts, not the rows themselves: a slot keeps its tile and video when
            // only the participant it shows changes.
            model: layout.rows.length

            Row {
                id: gridRow
                required property int index
                width: parent.width
                height: (root.height - root.spacing * (layout.rows.length - 1)) / layout.rows.length
                spacing: root.spacing

                Repeater {
                    model: layout.columns

                    ParticipantGridCell {
                        required property int index
                        width: (gridRow.width - root.spacing * (layout.columns - 1)) / layout.columns
                        height: gridRow.height
                        // A shrinking grid may ask a slot that is about to go.
                        participant: layout.rows[gridRow.index]?.[index] ?? null
                        preferContain: layout.count === 1
                        onTapped: participant => root.participantTapped(participant)
                    }
                }
            }
        }
    }

    // A participant's tile, or an empty filler of the same size.
    component ParticipantGridCell: Item {
        id: cell
        property Participant participant
        property bool preferContain

        signal tapped(Participant participant)

        Loader {
            anchors.fill: parent
            active: cell.participant !== null
            sourceComponent: ParticipantCamView {
                objectName: "gridTile"
                participant: cell.participant
                preferContain: cell.preferContain
                cornerColor: root.tileCornerColor
                onTapped: cell.tapped(cell.participant)
            }
        }
    }
}
