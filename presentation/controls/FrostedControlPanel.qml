import QtQuick
import Qt5Compat.GraphicalEffects
import Corvane

// The control bar's rounded frosted-glass panel: the part of blurSource under the
// panel, blurred, under a dark diagonal tint with a hairline edge and a soft shadow.
// On a machine without a GPU every pixel drawn costs processor time, on every frame the
// window draws. So the blur works on the panel's region only, at a quarter of its
// resolution, with its result stretched back, and only while blurSource lies under
// the panel at all (a live source redraws it with every change of any video or stroke
// in it, wherever it is); the shadow and the tint never change with the scene, so each
// is drawn once into a layer of its own. Qt Quick's software adaptation has no
// shaders: there the panel is its tint alone, in the same colours but denser, over
// whatever is behind it.
Item {
    id: panel
    // Must not contain the panel itself.
    property Item blurSource
    property real radius
    readonly property int blurDownscale: 4
    readonly property bool shaders: GraphicsInfo.api !== GraphicsInfo.Software
    readonly property color tintStart: Qt.rgba(0x1A / 255, 0x22 / 255, 0x33 / 255, 0.82)
    readonly property color tintEnd: Qt.rgba(0x0B / 255, 0x10 / 255, 0x1A / 255, 0.74)

    Item {
        id: shadow
        readonly property real glowRadius: 18
        anchors.fill: parent
        anchors.margins: -glowRadius
        anchors.topMargin: 6 - glowRadius
        anchors.bottomMargin: -6 - glowRadius
        layer.enabled: panel.shaders
        layer.smooth: true

        SoftGlow {
            anchors.fill: parent
            anchors.margins: shadow.glowRadius
            glowRadius: shadow.glowRadius
            spread: 0.05
            cornerRadius: panel.radius + glowRadius
            color: Qt.rgba(0, 0, 0, 0.4)
        }
    }

    BackdropRegion {
        id: region
        item: panel
        source: panel.blurSource
    }

    ShaderEffectSource {
        id: backdropTexture
        visible: false
        live: panel.shaders && region.overlapsSource
        sourceItem: panel.blurSource
        sourceRect: region.rect
        textureSize: Qt.size(backdrop.width, backdrop.height)
    }

    Item {
        id: backdrop
        visible: panel.shaders && panel.blurSource !== null && region.overlapsSource
        width: Math.ceil(panel.width / panel.blurDownscale)
        height: Math.ceil(panel.height / panel.blurDownscale)
        transform: Scale {
            xScale: panel.width / backdrop.width
            yScale: panel.height / backdrop.height
        }
        layer.enabled: true
        layer.smooth: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: backdrop.width
                height: backdrop.height
                radius: panel.radius / panel.blurDownscale
            }
        }

        // Gaussian with a deviation of 22 at full size.
        GaussianBlur {
            anchors.fill: parent
            source: backdropTexture
            radius: 16
            samples: 33
            deviation: 22 / panel.blurDownscale
        }
    }

    Item {
        anchors.fill: parent
        layer.enabled: panel.shaders
        layer.smooth: true

        // The tint runs from the top left to the bottom right corner, inside the rounded shape.
        LinearGradient {
            visible: panel.shaders
            anchors.fill: parent
            start: Qt.point(0, 0)
            end: Qt.point(width, height)
            source: Rectangle {
                width: panel.width
                height: panel.height
                radius: panel.radius
            }
            gradient: Gradient {
                GradientStop { position: 0; color: panel.tintStart }
                GradientStop { position: 1; color: panel.tintEnd }
            }
        }
        // Without shaders: the same colours, from top to bottom, denser: with nothing
        // to blur it, what lies behind would show through sharp and draw the eye.
        Rectangle {
            visible: !panel.shaders
            anchors.fill: parent
            radius: panel.radius
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(panel.tintStart.r, panel.tintStart.g, panel.tintStart.b, 0.94) }
                GradientStop { position: 1; color: Qt.rgba(panel.tintEnd.r, panel.tintEnd.g, panel.tintEnd.b, 0.9) }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: panel.radius
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
    }
}
