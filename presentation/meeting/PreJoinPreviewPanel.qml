import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The mirrored camera preview, its spinner while preparing, or why it failed.
PanelFrame {
    id: panel
    required property PreJoinScreenState state

    Label {
        text: qsTr("prejoin.preview_title")
        font.pixelSize: 20
        font.weight: Font.Bold
        color: "white"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        text: qsTr("prejoin.preview_body")
        color: Qt.rgba(1, 1, 1, 0.7)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Rectangle {
        objectName: "previewBox"
        Layout.fillWidth: true
        Layout.preferredHeight: width / 1.6
        radius: 24
        color: Qt.rgba(0, 0, 0, 0.35)

        BusyIndicator {
            anchors.centerIn: parent
            visible: panel.state.isPreparing
            running: visible
        }
        ColumnLayout {
            anchors.centerIn: parent
            width: parent.width - 48
            visible: !panel.state.isPreparing && panel.state.previewError !== ""
            spacing: 12
            MaterialIcon { name: "no_photography"; size: 40; Layout.alignment: Qt.AlignHCenter }
            Label {
                objectName: "previewErrorText"
                text: panel.state.previewError
                color: "white"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Button {
                Layout.alignment: Qt.AlignHCenter
                flat: true
                onClicked: panel.state.prepare()
                background: Rectangle { radius: 8; color: "transparent"; border.color: Qt.rgba(1, 1, 1, 0.3) }
                contentItem: ButtonContent { icon: "refresh"; text: qsTr("prejoin.retry_permissions") }
            }
        }
        CamView {
            objectName: "previewVideo"
            anchors.fill: parent
            visible: !panel.state.isPreparing && panel.state.previewError === ""
            renderer: panel.state.hasPreview ? panel.state.previewRenderer : null
            videoEnabled: panel.state.hasPreview
            rotation: 0
            mirror: true
            objectFit: VideoFit.Cover
            borderRadius: 24
            // The preview box over the panel over the page, as they blend there.
            cornerColor: "#161B25"
            placeholder: Component {
                Item {
                    MaterialIcon {
                        anchors.centerIn: parent
                        name: "videocam_off"
                        size: 56
                        color: Qt.rgba(1, 1, 1, 0.3)
                    }
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: panel.state.microphoneReady
        spacing: 10
        MaterialIcon { name: "mic"; size: 20; color: Qt.rgba(1, 1, 1, 0.7) }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 6
            radius: 3
            color: Qt.rgba(1, 1, 1, 0.12)
            Accessible.role: Accessible.ProgressBar
            Accessible.name: qsTr("prejoin.microphone_level")
            Rectangle {
                objectName: "microphoneLevelBar"
                width: parent.width * panel.state.microphoneLevel
                height: parent.height
                radius: parent.radius
                color: Theme.secondary
            }
        }
    }
}
