import QtQuick
import Corvane

// A Material icon by its ligature name, e.g. "videocam".
Text {
    property string name
    property real size: 24
    text: name
    color: "white"
    font.family: Theme.iconFont
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
