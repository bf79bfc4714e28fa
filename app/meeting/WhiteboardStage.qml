import QtQuick
import QtQuick.Controls
import Corvane

// The shared board in place of the participants: drags draw (a tap draws nothing),
// the toolbar picks the pen, the eraser, clears and closes.
Rectangle {
    id: board
    required property WhiteboardCanvasController controller
    property color selectedColor
    property bool eraserActive
    // Width along the right edge that something laid over the board covers (the strip of
    // participants): the toolbar stays clear of it.
    property real coveredRight: 0
    // Positions in the board's own pixels, with the size they are fractions of.
    signal strokeStarted(point position, size boardSize)
    signal strokeUpdated(point position, size boardSize)
    signal strokeEnded()
    signal colorSelected(color value)
    signal eraserToggled()
    signal clearRequested()
    signal closeRequested()

    readonly property var palette: ["#111827", "#2563EB", "#DC2626", "#059669", "#F59E0B"]

    radius: 18
    color: "#F8FAFC"
    clip: true

    WhiteboardPainter {
        id: surface
        objectName: "whiteboardSurface"
        anchors.fill: parent
        controller: board.controller
        property bool isDrawing: false

        DragHandler {
            id: drawing
            target: null
            // Any number of fingers: the stroke follows their centroid.
            minimumPointCount: 1
            maximumPointCount: 10
            onActiveChanged: {
                if (active) {
                    surface.isDrawing = true
                    board.strokeStarted(centroid.position, Qt.size(surface.width, surface.height))
                } else if (surface.isDrawing) {
                    surface.isDrawing = false
                    board.strokeEnded()
                }
            }
            onCentroidChanged: {
                if (active && surface.isDrawing)
                    board.strokeUpdated(centroid.position, Qt.size(surface.width, surface.height))
            }
        }
    }

    // Over the strokes, so that none covers it.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "transparent"
        border.width: 2
        border.color: "#F59E0B"
    }

    Label {
        objectName: "whiteboardLabel"
        x: 16
        y: 16
        text: qsTr("meeting.whiteboard")
        color: "white"
        font.bold: true
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        background: Rectangle { radius: 12; color: Qt.rgba(0, 0, 0, 0.72) }
    }

    Rectangle {
        objectName: "whiteboardToolbar"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 16
        anchors.rightMargin: board.coveredRight > 0 ? board.coveredRight + 12 : 16
        width: tools.width + 16
        height: tools.height + 16
        radius: 18
        color: Qt.rgba(0, 0, 0, 0.72)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)

        Flow {
            id: tools
            x: 8
            y: 8
            // Wraps onto more lines when the board is narrow.
            width: Math.max(40, Math.min(implicitToolsWidth, board.width - board.coveredRight - 32 - 16 - 120))
            readonly property real implicitToolsWidth: 5 * (28 + spacing) + 3 * (40 + spacing) - spacing
            spacing: 8

            Repeater {
                model: board.palette
                delegate: WhiteboardColorButton {
                    required property string modelData
                    objectName: "whiteboardColor_" + modelData
                    swatch: modelData
                    isSelected: !board.eraserActive && Qt.colorEqual(board.selectedColor, modelData)
                    onTapped: board.colorSelected(swatch)
                }
            }
            WhiteboardToolButton {
                objectName: "whiteboardEraserButton"
                iconName: "auto_fix_off"
                tooltip: qsTr("meeting.whiteboard_eraser")
                isActive: board.eraserActive
                onClicked: board.eraserToggled()
            }
            WhiteboardToolButton {
                objectName: "whiteboardClearButton"
                iconName: "delete_outline"
                tooltip: qsTr("meeting.clear_whiteboard")
                onClicked: board.clearRequested()
            }
            WhiteboardToolButton {
                objectName: "whiteboardCloseButton"
                iconName: "close"
                tooltip: qsTr("meeting.close_whiteboard")
                onClicked: board.closeRequested()
            }
        }
    }

    component WhiteboardColorButton: Item {
        id: swatchButton
        property color swatch
        property bool isSelected
        signal tapped()
        width: 28
        height: 28

        Rectangle {
            anchors.fill: parent
            anchors.margins: -4
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.35)
            opacity: swatchButton.isSelected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 160 } }
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: swatchButton.swatch
            border.width: swatchButton.isSelected ? 2.5 : 1.2
            border.color: swatchButton.isSelected ? "white" : Qt.rgba(1, 1, 1, 0.24)
            Behavior on border.width { NumberAnimation { duration: 160 } }
            Behavior on border.color { ColorAnimation { duration: 160 } }
        }
        TapHandler { onTapped: swatchButton.tapped() }
    }

    component WhiteboardToolButton: AbstractButton {
        id: tool
        property string iconName
        property string tooltip
        property bool isActive
        width: 40
        height: 40
        hoverEnabled: true
        ToolTip.text: tooltip
        ToolTip.visible: hovered
        ToolTip.delay: 500
        background: Rectangle {
            radius: 14
            color: tool.isActive ? "#F59E0B" : Qt.rgba(1, 1, 1, 0.10)
            Behavior on color { ColorAnimation { duration: 200 } }
        }
        contentItem: MaterialIcon {
            name: tool.iconName
            size: 20
            color: tool.isActive ? "black" : "white"
            Behavior on color { ColorAnimation { duration: 200 } }
        }
    }
}
