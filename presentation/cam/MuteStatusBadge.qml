import QtQuick
import Corvane

// A small red pill that says the microphone is off; the compact form sits on the self-view.
Rectangle {
    id: badge
    property bool compact

    readonly property real horizontalInset: compact ? 8 : 10
    readonly property real verticalInset: compact ? 5 : 6

    implicitWidth: content.implicitWidth + 2 * horizontalInset
    implicitHeight: content.implicitHeight + 2 * verticalInset
    radius: height / 2
    color: Qt.rgba(0x7F / 255, 0x1D / 255, 0x1D / 255, 0.88)
    border.width: 1
    border.color: Qt.rgba(1, 0x52 / 255, 0x52 / 255, 0.5)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: badge.compact ? 4 : 6

        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "mic_off"
            size: badge.compact ? 12 : 14
        }
        Text {
            objectName: "muteBadgeText"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("meeting.muted")
            color: "white"
            font.pixelSize: badge.compact ? 10 : 11
            font.weight: Font.Bold
            font.letterSpacing: 0.2
        }
    }
}
