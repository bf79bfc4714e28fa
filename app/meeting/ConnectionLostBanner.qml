import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// Stays over the top of the stage once recovery has given up: what is on screen is the
// meeting as it was, and the one way on is to leave.
Rectangle {
    id: banner
    property string reason
    property bool compact
    signal leave()

    implicitHeight: content.implicitHeight + 24
    radius: 18
    color: "#2B1B1D"
    border.color: Qt.rgba(1, 0.54, 0.5, 0.45)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        anchors.leftMargin: 14
        spacing: 12

        Rectangle {
            readonly property real size: banner.compact ? 32 : 38
            Layout.preferredWidth: size
            Layout.preferredHeight: size
            Layout.alignment: Qt.AlignTop
            radius: size / 2
            color: Qt.rgba(0.9, 0.22, 0.21, 0.22)
            MaterialIcon { anchors.centerIn: parent; name: "cloud_off"; size: 20; color: "#FF8A80" }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "connectionLostTitle"
                Layout.fillWidth: true
                text: qsTr("meeting.connection.lost")
                color: "white"
                font.bold: true
                font.pixelSize: banner.compact ? 14 : 15
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "connectionLostReason"
                Layout.fillWidth: true
                visible: banner.reason !== ""
                // The server's own words: shown as they are, never as markup.
                textFormat: Text.PlainText
                text: banner.reason
                color: Qt.rgba(1, 1, 1, 0.72)
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }
        AbstractButton {
            id: leaveButton
            objectName: "connectionLostLeaveButton"
            Layout.alignment: Qt.AlignVCenter
            implicitHeight: 40
            implicitWidth: leaveRow.implicitWidth + leftPadding + rightPadding
            leftPadding: 14
            rightPadding: 16
            hoverEnabled: true
            Accessible.name: qsTr("meeting.connection.leave")
            onClicked: banner.leave()
            background: Rectangle {
                radius: 16
                color: leaveButton.hovered ? Qt.rgba(0.9, 0.22, 0.21, 0.5) : Qt.rgba(0.9, 0.22, 0.21, 0.34)
                border.color: Qt.rgba(1, 0.54, 0.5, 0.45)
            }
            contentItem: Row {
                id: leaveRow
                spacing: 8
                MaterialIcon { anchors.verticalCenter: parent.verticalCenter; name: "call_end"; size: 18; color: "#FF8A80" }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("meeting.connection.leave")
                    color: "#FFCDD2"
                    font.bold: true
                }
            }
        }
    }
}
