import QtQuick
import Qt5Compat.GraphicalEffects

// A soft rounded shadow or glow around the item's box, as RectangularGlow draws it.
// RectangularGlow is a shader, and Qt Quick's software adaptation has none: there a
// few rounded rings of the same colour, each fainter and wider, stand in for it.
Item {
    id: glow
    property real glowRadius
    property real spread
    property real cornerRadius
    property color color
    readonly property int rings: 4

    RectangularGlow {
        visible: GraphicsInfo.api !== GraphicsInfo.Software
        anchors.fill: parent
        glowRadius: glow.glowRadius
        spread: glow.spread
        cornerRadius: glow.cornerRadius
        color: glow.color
    }

    Repeater {
        model: GraphicsInfo.api === GraphicsInfo.Software ? glow.rings : 0
        Rectangle {
            required property int index
            // From the inside out: the overlaps add up to the full colour at the edge.
            readonly property real reach: glow.glowRadius * (index + 1) / glow.rings
            anchors.fill: parent
            anchors.margins: -reach
            radius: Math.max(0, glow.cornerRadius - glow.glowRadius + reach)
            color: Qt.rgba(glow.color.r, glow.color.g, glow.color.b, glow.color.a / glow.rings)
        }
    }
}
