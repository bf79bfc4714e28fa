import QtQuick
import QtQuick.Controls
import Corvane

Label {
    text: "v" + (AppVersion.text !== "" ? AppVersion.text : "...")
    color: Qt.rgba(1, 1, 1, 0.6)
    font.pixelSize: 12
    font.weight: Font.DemiBold
    font.letterSpacing: 0.3
    horizontalAlignment: Text.AlignHCenter
    topPadding: 0
    leftPadding: 24
    rightPadding: 24
    bottomPadding: 24
    Component.onCompleted: AppVersion.request()
}
