import QtQuick
import Corvane

// The "more" cell of the collapsed control bar.
CompactControlCell {
    text: tooltip
    iconName: "keyboard_control"
    well.color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.08)
    well.border.color: Qt.rgba(1, 1, 1, 0.08)
}
