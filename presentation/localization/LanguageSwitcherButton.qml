import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The language picker: a pill with the current language code; its menu lists every
// supported language and marks the current one.
AbstractButton {
    id: button
    hoverEnabled: true
    padding: 10
    leftPadding: 14
    rightPadding: 14

    ToolTip.visible: hovered
    ToolTip.text: qsTr("common.language")
    ToolTip.delay: 500

    background: Rectangle {
        radius: height / 2
        color: button.hovered ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.08)
        border.color: Qt.rgba(1, 1, 1, 0.16)
    }
    contentItem: Row {
        spacing: 8
        MaterialIcon { name: "language"; size: 18; anchors.verticalCenter: parent.verticalCenter }
        Label {
            text: L10n.currentLocale.toUpperCase()
            font.weight: Font.DemiBold
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    onClicked: menu.open()

    Menu {
        id: menu
        y: button.height + 4
        x: button.width - width
        padding: 8
        background: Rectangle { implicitWidth: 220; radius: 16; color: Theme.menu }

        Repeater {
            model: L10n.supportedLocales
            delegate: MenuItem {
                id: item
                required property string modelData
                readonly property bool current: modelData === L10n.currentLocale
                height: 48
                contentItem: Row {
                    spacing: 10
                    MaterialIcon {
                        name: item.current ? "check_circle" : "radio_button_unchecked"
                        size: 18
                        color: item.current ? Theme.secondary : Qt.rgba(1, 1, 1, 0.38)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Label {
                        text: qsTr(L10n.languageLabelKey(item.modelData))
                        color: "white"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                onTriggered: L10n.setLocale(modelData)
            }
        }
    }
}
