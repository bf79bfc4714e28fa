import QtQuick
import QtQuick.Controls
import Corvane

// The running meeting: the top bar, the stage, the control bar, the floating
// self-view, the chat dock and the sheets. What it shows comes from MeetingScreenState.
Page {
    id: screen
    property string roomId
    property string participantName
    signal leaveRequested()

    readonly property bool compact: width < MeetingStageLayout.compactWidth
    // The stage and the control bar make room for the chat dock: its 280, its margin
    // of 12 and 12 more.
    readonly property real stageRightInset: meeting.isChatOpen ? 304 : 12

    function showNotice(key, args) {
        ApplicationWindow.window.showNotice(L10n.format(qsTr(key), args ?? {}))
    }

    background: Rectangle { color: Theme.page }

    MeetingScreenState {
        id: meeting
        roomId: screen.roomId
        participantName: screen.participantName
        Component.onCompleted: start()
        onNoticeRequested: (key, args) => screen.showNotice(key, args)
        onLeaveRequested: screen.leaveRequested()
    }

    header: MeetingTopBar {
        roomId: screen.roomId
        elapsedText: meeting.elapsedText
        isRecording: meeting.isRecording
        isReconnecting: meeting.isReconnecting
        reconnectingText: meeting.reconnectingText
        compact: screen.compact
        onShowParticipants: participantsSheet.show(meeting.participants)
        onShowHostMenu: hostMenu.open()
        onLeave: meeting._leaveMeeting()
    }

    Item {
        id: body
        anchors.fill: parent

        Item {
            id: stageArea
            objectName: "stageArea"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: controls.top
            anchors.margins: 12
            width: parent.width - 12 - rightInsetAnimated
            property real rightInsetAnimated: screen.stageRightInset
            Behavior on rightInsetAnimated { NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }

            MeetingStageView {
                anchors.fill: parent
                meeting: meeting
                windowHeight: screen.ApplicationWindow.window ? screen.ApplicationWindow.window.height : screen.height
                onParticipantTapped: participant => actionSheet.show(participant)
            }
        }

        MeetingControlsView {
            id: controls
            objectName: "meetingControls"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: screen.stageRightInset
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            blurSource: stageArea
            isMuted: meeting.host ? meeting.host.isMuted : false
            isVideoEnabled: meeting.host ? meeting.host.videoEnabled : false
            isScreenSharing: meeting.isLocalScreenSharing
            isWhiteboardOpen: meeting.isWhiteboardOpen
            isWhiteboardAvailable: meeting.isWhiteboardAvailable
            isRecording: meeting.isRecording
            participantCount: meeting.participants.count
            isChatOpen: meeting.isChatOpen
            onToggleMute: meeting._toggleMuteSelf()
            onToggleVideo: meeting._toggleVideoSelf()
            onToggleScreenShare: meeting._toggleScreenShare()
            onToggleWhiteboard: meeting._toggleWhiteboard()
            onToggleRecording: meeting._toggleRecording()
            onShowParticipants: participantsSheet.show(meeting.participants)
            onToggleChat: meeting._toggleChatDock()
            onShowDevices: deviceSheet.open()
        }

        DraggableCamView {
            objectName: "selfView"
            anchors.fill: parent
            renderer: meeting.localRenderer
            videoEnabled: meeting.host ? meeting.host.videoEnabled : false
            isMuted: meeting.host ? meeting.host.isMuted : false
            isSpeaking: meeting.host ? meeting.host.isSpeaking : false
            rotation: meeting.host ? meeting.host.rotation : 0
            mirror: true
            showControls: true
            onToggleCamera: meeting._toggleVideoSelf()
            onToggleMic: meeting._toggleMuteSelf()
        }

        ChatDock {
            anchors.fill: parent
            open: meeting.isChatOpen
            onCloseRequested: meeting._toggleChatDock()
        }

        ConnectionLostBanner {
            objectName: "connectionLostBanner"
            visible: meeting.isConnectionLost
            anchors.top: parent.top
            anchors.topMargin: 12
            anchors.horizontalCenter: stageArea.horizontalCenter
            width: Math.min(stageArea.width, 720)
            reason: meeting.connectionLostReason
            compact: screen.compact
            onLeave: meeting._leaveMeeting()
        }
    }

    HostMenuSheet {
        id: hostMenu
        width: screen.width
        isRecording: meeting.isRecording
        onToggleRecording: meeting._toggleRecording()
        onNoticeRequested: key => screen.showNotice(key)
    }

    DeviceSettingsSheet {
        id: deviceSheet
        width: screen.width
        pickers: meeting.devicePickers
    }

    ParticipantsSheet {
        id: participantsSheet
        width: screen.width
        onMuteAll: {
            meeting._muteAllRemote()
            screen.showNotice("meeting.all_participants_muted")
        }
        onParticipantChosen: participant => actionSheet.show(participant)
    }

    ParticipantActionSheet {
        id: actionSheet
        width: screen.width
        onTogglePin: participant => meeting._toggleParticipantPin(participant)
        onToggleMuted: participant => meeting._toggleParticipantMuted(participant)
        onToggleVideo: participant => meeting._toggleParticipantVideo(participant)
        onToggleHand: participant => meeting._toggleParticipantHand(participant)
    }
}
