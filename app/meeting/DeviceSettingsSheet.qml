import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// Camera, microphone and speaker of the meeting, switched while it runs.
MeetingBottomSheet {
    id: sheet
    objectName: "deviceSettingsSheet"
    required property DevicePickersViewModel pickers

    Label {
        x: 20
        height: 48
        verticalAlignment: Text.AlignVCenter
        text: qsTr("devices.title")
        color: "white"
        font.weight: Font.DemiBold
        font.pixelSize: 16
    }
    DevicePickers {
        x: 20
        width: parent.width - 40
        pickers: sheet.pickers
    }
}
