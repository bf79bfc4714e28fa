import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// What can be done with one participant on this screen: pin to the spotlight, and
// flip what the screen shows of their microphone, camera and hand. Nothing is sent.
MeetingBottomSheet {
    id: sheet
    objectName: "participantActions"
    property Participant participant
    signal togglePin(Participant participant)
    signal toggleMuted(Participant participant)
    signal toggleVideo(Participant participant)
    signal toggleHand(Participant participant)

    function show(chosen) {
        participant = chosen
        open()
    }

    RowLayout {
        width: parent.width
        height: 64
        ColumnLayout {
            Layout.leftMargin: 20
            Layout.fillWidth: true
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: sheet.participant ? sheet.participant.name : ""
                textFormat: Text.PlainText
                color: "white"
                font.weight: Font.DemiBold
                font.pixelSize: 16
                elide: Text.ElideRight
            }
            Label { text: qsTr("meeting.controls"); color: Qt.rgba(1, 1, 1, 0.6); font.pixelSize: 13 }
        }
        ToolButton {
            id: pinButton
            objectName: "pinButton"
            Layout.rightMargin: 12
            readonly property bool pinned: sheet.participant ? sheet.participant.isPinned : false
            // The icon font has one pin: pinned shows it in the accent, unpinned dimmed.
            contentItem: MaterialIcon { name: "push_pin"; color: pinButton.pinned ? Theme.secondary : "white"; opacity: pinButton.pinned ? 1 : 0.7 }
            onClicked: { const chosen = sheet.participant; sheet.close(); sheet.togglePin(chosen) }
        }
    }
    SheetRow {
        objectName: "micRow"
        readonly property bool muted: sheet.participant ? sheet.participant.isMuted : false
        iconName: muted ? "mic_off" : "mic"
        text: qsTr(muted ? "meeting.unmute_microphone" : "meeting.mute_microphone")
        onClicked: { const chosen = sheet.participant; sheet.close(); sheet.toggleMuted(chosen) }
    }
    SheetRow {
        objectName: "cameraRow"
        readonly property bool video: sheet.participant ? sheet.participant.videoEnabled : false
        iconName: video ? "videocam" : "videocam_off"
        text: qsTr(video ? "meeting.stop_video" : "meeting.start_video")
        onClicked: { const chosen = sheet.participant; sheet.close(); sheet.toggleVideo(chosen) }
    }
    SheetRow {
        objectName: "handRow"
        readonly property bool raised: sheet.participant ? sheet.participant.handRaised : false
        iconName: raised ? "back_hand" : "pan_tool"
        text: qsTr(raised ? "meeting.lower_hand" : "meeting.raise_hand")
        onClicked: { const chosen = sheet.participant; sheet.close(); sheet.toggleHand(chosen) }
    }
}
