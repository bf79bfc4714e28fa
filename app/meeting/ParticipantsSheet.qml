import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// Everyone in the room, the local user first, with their camera and microphone;
// "mute all" mutes everybody else on this screen only. Shows the roster as it was
// when the sheet opened.
MeetingBottomSheet {
    id: sheet
    objectName: "participantsSheet"
    property var participants: []
    signal muteAll()
    signal participantChosen(Participant participant)

    // The list is taken when the sheet opens, as the sheet shows it.
    function show(roster) {
        participants = roster.entries
        open()
    }

    RowLayout {
        width: parent.width
        height: 48
        Label {
            Layout.leftMargin: 20
            Layout.fillWidth: true
            objectName: "participantsCount"
            text: L10n.format(qsTr("meeting.participants_count"), { count: String(sheet.participants.length) })
            color: "white"
            font.weight: Font.DemiBold
            font.pixelSize: 16
        }
        Button {
            objectName: "muteAllButton"
            Layout.rightMargin: 12
            flat: true
            text: qsTr("meeting.mute_all")
            onClicked: { sheet.close(); sheet.muteAll() }
        }
    }
    Repeater {
        model: sheet.participants
        SheetRow {
            id: entry
            required property Participant modelData
            objectName: "participantRow_" + entry.modelData.socketId
            text: entry.modelData.name
            subtitle: qsTr(entry.modelData.isMuted ? "meeting.muted" : "meeting.speaking")
            onClicked: { sheet.close(); sheet.participantChosen(entry.modelData) }

            leading: Component {
                Rectangle {
                    radius: width / 2
                    color: entry.modelData.color
                    Label { anchors.centerIn: parent; text: entry.modelData.initials; textFormat: Text.PlainText; color: "white"; font.bold: true }
                }
            }
            MaterialIcon {
                name: entry.modelData.videoEnabled ? "videocam" : "videocam_off"
                color: entry.modelData.videoEnabled ? "#81C784" : "#EF5350"
            }
            MaterialIcon {
                name: entry.modelData.isMuted ? "mic_off" : "mic"
                color: entry.modelData.isMuted ? "#E57373" : "#81C784"
            }
        }
    }
}
