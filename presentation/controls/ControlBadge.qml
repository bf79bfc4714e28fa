import QtQuick

// The small count pill of a control button.
Rectangle {
    property string text
    objectName: "controlBadge"
    implicitWidth: Math.max(implicitHeight, count.implicitWidth + 10)
    implicitHeight: count.implicitHeight + 4
    radius: height / 2
    color: "#FF5252"

    Text {
        id: count
        anchors.centerIn: parent
        text: parent.text
        color: "white"
        font.pixelSize: 10
        font.bold: true
    }
}
