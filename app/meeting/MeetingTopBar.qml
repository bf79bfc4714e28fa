import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The meeting's top bar: the room chip with the running time, while the conference is
// down how long it has been, then the language picker, the participants and
// more-options buttons and the end button.
Rectangle {
    id: bar
    property string roomId
    property string elapsedText
    property bool isRecording
    property bool isReconnecting
    property string reconnectingText
    property bool compact

    // The reconnecting pill names itself only where the room chip keeps room for a
    // few letters of its title: margins and spacings take 48.
    readonly property bool reconnectingLabelFits: !compact
        && bar.width - 48 - actions.implicitWidth - titleChip.minimumWidth >= reconnecting.labelledWidth

    signal showParticipants()
    signal showHostMenu()
    signal leave()

    implicitHeight: 70
    color: Qt.rgba(0, 0, 0, 0.36)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        MeetingTopTitleChip {
            id: titleChip
            objectName: "titleChip"
            Layout.fillWidth: false
            Layout.maximumWidth: bar.width - actions.implicitWidth - 32
                                 - (reconnecting.visible ? reconnecting.implicitWidth + 8 : 0)
            title: L10n.format(qsTr("meeting.room_label"), { roomId: bar.roomId.toUpperCase() })
            elapsedText: bar.elapsedText
            isRecording: bar.isRecording
            compact: bar.compact
        }
        ReconnectingPill {
            id: reconnecting
            objectName: "reconnectingPill"
            visible: bar.isReconnecting
            durationText: bar.reconnectingText
            compact: bar.compact
            showLabel: bar.reconnectingLabelFits
        }
        Item { Layout.fillWidth: true }
        Row {
            id: actions
            spacing: 8
            LanguageSwitcherButton { anchors.verticalCenter: parent.verticalCenter }
            MeetingTopIconActionButton {
                objectName: "participantsButton"
                tooltip: qsTr("meeting.participants")
                iconName: "people"
                onTap: bar.showParticipants()
            }
            MeetingTopIconActionButton {
                objectName: "moreOptionsButton"
                tooltip: qsTr("meeting.more_options")
                iconName: "more_vert"
                onTap: bar.showHostMenu()
            }
            MeetingTopTextActionButton {
                objectName: "endButton"
                iconName: "call_end"
                label: qsTr("meeting.end")
                compact: bar.compact
                onTap: bar.leave()
            }
        }
    }

    component MeetingTopTitleChip: Rectangle {
        id: chip
        property string title
        property string elapsedText
        property bool isRecording
        property bool compact
        // Everything but the title, and a few letters of it.
        readonly property real minimumWidth: implicitWidth - titleText.implicitWidth + 80

        implicitWidth: chipRow.implicitWidth + 12 + 16
        implicitHeight: chipRow.implicitHeight + 12
        radius: 24
        border.color: Qt.rgba(1, 1, 1, 0.12)
        gradient: Gradient {
            GradientStop { position: 0; color: "#2A2F3A" }
            GradientStop { position: 1; color: "#15181F" }
        }

        RowLayout {
            id: chipRow
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 16
            spacing: 10
            Rectangle {
                readonly property real size: chip.compact ? 32 : 36
                Layout.preferredWidth: size
                Layout.preferredHeight: size
                radius: size / 2
                color: Qt.rgba(0.26, 0.65, 0.96, 0.22)
                MaterialIcon { anchors.centerIn: parent; name: "video_call"; size: 20; color: "#90CAF9" }
            }
            Label {
                id: titleText
                objectName: "titleText"
                Layout.fillWidth: true
                text: chip.title
                color: "white"
                font.bold: true
                font.pixelSize: chip.compact ? 14 : 15
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Rectangle {
                implicitWidth: elapsedRow.implicitWidth + 16
                implicitHeight: elapsedRow.implicitHeight + 8
                radius: height / 2
                color: Qt.rgba(0.51, 0.78, 0.52, 0.18)
                border.color: Qt.rgba(0.51, 0.78, 0.52, 0.35)
                Row {
                    id: elapsedRow
                    anchors.centerIn: parent
                    spacing: 6
                    MaterialIcon {
                        objectName: chip.isRecording ? "recordingDot" : "timerIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        name: chip.isRecording ? "fiber_manual_record" : "timer"
                        size: 14
                        color: "#81C784"
                    }
                    Label {
                        objectName: "elapsedText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.elapsedText
                        color: "white"
                        font.bold: true
                        font.pixelSize: chip.compact ? 11 : 12
                    }
                }
            }
        }
    }

    // Amber, as a warning that passes: the rest of the bar stays as it is. The icon
    // stands still; the time moves once a second with the meeting's clock.
    component ReconnectingPill: Rectangle {
        id: pill
        property string durationText
        property bool compact
        property bool showLabel: true
        readonly property string label: qsTr("meeting.connection.reconnecting")
        // Its width with the label, whether the label is shown or not.
        readonly property real labelledWidth: 16 + 6 + labelMetrics.advanceWidth + 6 + widestMinutes.advanceWidth + 22

        implicitWidth: pillRow.implicitWidth + (compact ? 16 : 22)
        implicitHeight: compact ? 30 : 34
        radius: height / 2
        color: Qt.rgba(1, 0.72, 0.3, 0.16)
        border.color: Qt.rgba(1, 0.72, 0.3, 0.5)
        Accessible.role: Accessible.StaticText
        Accessible.name: label + " " + durationText

        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 6
            MaterialIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "sync_problem"
                size: pill.compact ? 15 : 16
                color: "#FFB74D"
            }
            Label {
                id: labelText
                objectName: "reconnectingLabel"
                visible: pill.showLabel
                anchors.verticalCenter: parent.verticalCenter
                text: pill.label
                color: "#FFCC80"
                font.bold: true
                font.pixelSize: 12
            }
            Label {
                id: duration
                objectName: "reconnectingDuration"
                anchors.verticalCenter: parent.verticalCenter
                // The pill keeps its width while the digits change.
                width: Math.max(implicitWidth, widestMinutes.advanceWidth)
                text: pill.durationText
                color: "white"
                font.bold: true
                font.pixelSize: pill.compact ? 11 : 12
            }
        }
        TextMetrics { id: widestMinutes; font: duration.font; text: "00:00" }
        TextMetrics { id: labelMetrics; font: labelText.font; text: pill.label }
    }

    component MeetingTopIconActionButton: AbstractButton {
        id: iconButton
        property string tooltip
        property string iconName
        signal tap()

        implicitWidth: 46
        implicitHeight: 46
        hoverEnabled: true
        Accessible.name: tooltip
        ToolTip.text: tooltip
        ToolTip.delay: 500
        ToolTip.visible: hovered || pressAndHoldShown
        property bool pressAndHoldShown
        onPressAndHold: pressAndHoldShown = true
        onReleased: pressAndHoldShown = false
        onClicked: tap()

        background: Rectangle {
            radius: 18
            color: iconButton.hovered ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.08)
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        contentItem: MaterialIcon { name: iconButton.iconName; size: 20 }
    }

    component MeetingTopTextActionButton: AbstractButton {
        id: textButton
        property string iconName
        property string label
        property bool compact
        signal tap()

        implicitHeight: 46
        implicitWidth: content.implicitWidth + leftPadding + rightPadding
        leftPadding: compact ? 12 : 16
        rightPadding: compact ? 12 : 16
        hoverEnabled: true
        Accessible.name: label
        onClicked: tap()

        background: Rectangle {
            radius: 18
            color: textButton.hovered ? Qt.rgba(0.9, 0.22, 0.21, 0.34) : Qt.rgba(0.9, 0.22, 0.21, 0.22)
            border.color: Qt.rgba(1, 0.54, 0.5, 0.35)
        }
        contentItem: Row {
            id: content
            spacing: 8
            MaterialIcon { anchors.verticalCenter: parent.verticalCenter; name: textButton.iconName; size: 18; color: "#FF8A80" }
            Label {
                objectName: "endLabel"
                visible: !textButton.compact
                anchors.verticalCenter: parent.verticalCenter
                text: textButton.label
                color: "#FF8A80"
                font.bold: true
            }
        }
    }
}
