import QtQuick
import QtQuick.Controls
import Corvane

// The brand mark: the logo, and the building icon in its place when it cannot load.
Row {
    id: wordmark
    property real logoHeight: 32
    property real textSize: 24
    property url logoSource: "qrc:/assets/images/corvane-logo.png"
    spacing: 12

    Image {
        id: logo
        source: wordmark.logoSource
        height: wordmark.logoHeight
        fillMode: Image.PreserveAspectFit
        sourceSize.height: wordmark.logoHeight * 2
        visible: status === Image.Ready
        anchors.verticalCenter: parent.verticalCenter
    }
    MaterialIcon {
        name: "business"
        size: wordmark.logoHeight
        visible: logo.status === Image.Error || logo.status === Image.Null
        anchors.verticalCenter: parent.verticalCenter
    }
    Label {
        text: "CORVANE"
        color: "white"
        font.pixelSize: wordmark.textSize
        font.weight: Font.Bold
        font.letterSpacing: 2
        anchors.verticalCenter: parent.verticalCenter
    }
}
