import QtQuick
import QtQuick.Layouts
import Corvane

// The rounded, lightly lit card that holds an entry-screen panel.
Rectangle {
    default property alias content: column.data
    property alias spacing: column.spacing
    implicitHeight: column.implicitHeight + 48
    radius: 20
    color: Theme.panel
    border.color: Theme.panelBorder

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12
    }
}
