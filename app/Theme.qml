pragma Singleton
import QtQuick

// The application's dark theme.
QtObject {
    readonly property color primary: "#0D47A1"
    readonly property color textOnPrimary: "#000000"
    readonly property color secondary: "#42A5F5"
    readonly property color textOnSecondary: "#000000"
    readonly property color error: "#CF6679"
    readonly property color textOnError: "#000000"
    readonly property color surface: "#121212"
    readonly property color textOnSurface: "#FFFFFF"
    readonly property color background: "#121212"
    readonly property color textOnBackground: "#FFFFFF"
    readonly property color page: "#000000"
    readonly property color appBar: "#000000"
    readonly property int animationDuration: 200

    // Shared by the entry screens.
    readonly property color action: "#3A7AFE"
    readonly property color infoIcon: "#9CC0FF"
    readonly property color panel: "#14FFFFFF"
    readonly property color panelBorder: "#1FFFFFFF"
    readonly property color menu: "#111111"
    readonly property string iconFont: "Material Icons"
}
