import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Corvane

// The rounded background of a control button: tinted and glowing in the accent while
// the action is on, faint white glass with a slight shadow while it is off, and the
// button's touch ripple clipped to the rounded shape.
Item {
    id: surface
    required property AbstractButton control
    property color accent
    property bool isActive
    property real radius

    SoftGlow {
        anchors.fill: parent
        anchors.topMargin: surface.isActive ? 0 : 2
        anchors.bottomMargin: surface.isActive ? 0 : -2
        glowRadius: 8
        spread: 0.1
        cornerRadius: surface.radius + glowRadius
        color: surface.isActive ? Qt.rgba(surface.accent.r, surface.accent.g, surface.accent.b, 0.18)
                                : Qt.rgba(0, 0, 0, 0.12)
    }
    Rectangle {
        anchors.fill: parent
        radius: surface.radius
        border.width: 1
        border.color: surface.isActive ? Qt.rgba(surface.accent.r, surface.accent.g, surface.accent.b, 0.34)
                                       : Qt.rgba(1, 1, 1, 0.08)
        gradient: Gradient {
            GradientStop {
                position: 0
                color: surface.isActive ? Qt.rgba(surface.accent.r, surface.accent.g, surface.accent.b, 0.24)
                                        : Qt.rgba(1, 1, 1, 0.09)
            }
            GradientStop {
                position: 1
                color: surface.isActive ? Qt.rgba(surface.accent.r, surface.accent.g, surface.accent.b, 0.14)
                                        : Qt.rgba(1, 1, 1, 0.04)
            }
        }
    }
    Ripple {
        anchors.fill: parent
        clip: true
        clipRadius: surface.radius
        pressed: surface.control.pressed
        anchor: surface.control
        active: surface.control.down || surface.control.visualFocus || surface.control.hovered
        color: Qt.rgba(1, 1, 1, 0.1)
    }
}
