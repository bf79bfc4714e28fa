import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// A picker each for camera, microphone and speaker, listing the devices present by
// name; picking one switches to it at once.
ColumnLayout {
    id: root
    // The screen's state owns the pickers' model and hands it the service.
    required property DevicePickersViewModel pickers
    spacing: 8

    Binding {
        target: root.pickers
        property: "defaultLabel"
        value: qsTr("devices.system_default")
    }

    component Picker: RowLayout {
        id: row
        property string icon
        property string kind
        property string label
        property var entries: []
        property string inUse
        Layout.fillWidth: true
        spacing: 12
        MaterialIcon {
            name: row.icon
            size: 20
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        ComboBox {
            objectName: "devicePicker_" + row.kind
            Layout.fillWidth: true
            Accessible.name: row.label
            ToolTip.text: row.label
            ToolTip.visible: hovered
            ToolTip.delay: 400
            model: row.entries
            textRole: "label"
            valueRole: "deviceId"
            currentIndex: indexOfValue(row.inUse)
            onActivated: root.pickers.choose(row.kind, currentValue)
        }
    }

    Picker {
        icon: "videocam"
        kind: "videoinput"
        label: qsTr("devices.camera")
        entries: root.pickers.cameras
        inUse: root.pickers.cameraId
    }
    Picker {
        icon: "mic"
        kind: "audioinput"
        label: qsTr("devices.microphone")
        entries: root.pickers.microphones
        inUse: root.pickers.microphoneId
    }
    Picker {
        icon: "volume_up"
        kind: "audiooutput"
        label: qsTr("devices.speaker")
        entries: root.pickers.speakers
        inUse: root.pickers.speakerId
    }
    Label {
        objectName: "devicePickerError"
        Layout.fillWidth: true
        visible: root.pickers.error !== ""
        text: root.pickers.error
        color: "#FF5252"
        wrapMode: Text.Wrap
    }
}
