import QtQuick
import QtQuick.Controls
import Corvane

// The host's menu: recording on and off, and two demonstration rows that only say
// what they would do.
MeetingBottomSheet {
    id: sheet
    objectName: "hostMenu"
    property bool isRecording
    signal toggleRecording()
    signal noticeRequested(string key)

    Label {
        x: 20
        height: 44
        verticalAlignment: Text.AlignVCenter
        text: qsTr("meeting.host_controls")
        color: "white"
        font.weight: Font.DemiBold
        font.pixelSize: 16
    }
    SheetRow {
        objectName: "recordingRow"
        iconName: sheet.isRecording ? "stop_circle" : "fiber_manual_record"
        iconColor: sheet.isRecording ? "white" : "#EF5350"
        text: qsTr(sheet.isRecording ? "meeting.stop_recording" : "meeting.start_recording")
        onClicked: { sheet.close(); sheet.toggleRecording() }
    }
    SheetRow {
        objectName: "lockRow"
        iconName: "shield"
        text: qsTr("meeting.lock_meeting")
        onClicked: { sheet.close(); sheet.noticeRequested("meeting.meeting_locked_demo") }
    }
    SheetRow {
        objectName: "captionsRow"
        iconName: "closed_caption"
        text: qsTr("meeting.enable_captions")
        onClicked: { sheet.close(); sheet.noticeRequested("meeting.captions_enabled_demo") }
    }
}
