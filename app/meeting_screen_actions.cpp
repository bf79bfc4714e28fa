/*
 * Carries out what the user asks for through the page's controls. Microphone, camera and screen
 * share go to the service in coroutines that are started and not awaited, so their errors must be
 * caught inside them. They differ in when the screen follows: the microphone flag flips at once,
 * the camera flag after success, and the share flag when the service reports the change. The
 * remaining actions flip flags on the screen or on roster entries.
 */
#include "app/meeting_screen.h"

#include "platform/async/errors.h"
#include "platform/async/console.h"

namespace corvane {

void MeetingScreenState::_toggleMuteSelf()
{
    Participant *local = _host();
    if (!local || !_mediasoupService)
        return;
    const bool muted = !local->isMuted();
    // Not waited for: the button follows the user's intent at once.
    _switchMicrophone(!muted);
    local->setMuted(muted);
}

// A failure is only logged and the muted flag stays as the user set it. Nothing here touches the
// screen after the wait, so no weak pointer to it is needed.
QCoro::Task<> MeetingScreenState::_switchMicrophone(bool enabled)
{
    const QPointer<MediasoupService> service(_mediasoupService);
    try {
        QCoro::Task<> switching = service->setMicrophoneEnabled(enabled);
        co_await std::move(switching);
    } catch (const std::exception &error) {
        consoleLine(QStringLiteral("Main: Microphone switch failed: ") + displayTextOf(error));
    }
}

void MeetingScreenState::_toggleVideoSelf()
{
    if (_host() && _mediasoupService)
        _switchCamera(!_host()->videoEnabled());
}

QCoro::Task<> MeetingScreenState::_switchCamera(bool enabled)
{
    const QPointer<MeetingScreenState> self(this);
    try {
        QCoro::Task<> switching = _mediasoupService->setCameraEnabled(enabled);
        co_await std::move(switching);
    } catch (const std::exception &error) {
        if (self && _inPlace())
            _notify(QStringLiteral("app.error"), {{QStringLiteral("error"), displayTextOf(error)}});
        co_return;
    }
    // The flag changes only once the service has switched, so a failed switch leaves the control
    // as it was. The screen may be gone by now.
    if (!self || !_inPlace())
        co_return;
    _host()->setVideoEnabled(enabled);
    _host()->setRotation(0);
    _requestRebuild();
}

void MeetingScreenState::_toggleScreenShare()
{
    if (_mediasoupService)
        _switchScreenShare(_isLocalScreenSharing);
}

// Success changes nothing here: _isLocalScreenSharing follows through the callback that start()
// registers, which leads to _handleLocalScreenShareStateChanged().
QCoro::Task<> MeetingScreenState::_switchScreenShare(bool stop)
{
    const QPointer<MeetingScreenState> self(this);
    try {
        QCoro::Task<> switching = stop ? _mediasoupService->stopScreenShare() : _mediasoupService->startScreenShare();
        co_await std::move(switching);
    } catch (const std::exception &error) {
        if (self && _inPlace())
            _notify(QStringLiteral("app.error"), {{QStringLiteral("error"), displayTextOf(error)}});
    }
}

void MeetingScreenState::_toggleRecording()
{
    _isRecording = !_isRecording;
    emit flagsChanged();
}

void MeetingScreenState::_toggleChatDock()
{
    _isChatOpen = !_isChatOpen;
    emit flagsChanged();
    _notify(_isChatOpen ? QStringLiteral("meeting.chat_opened_demo") : QStringLiteral("meeting.chat_closed_demo"));
}

void MeetingScreenState::_muteAllRemote()
{
    const QList<Participant *> entries = _participants->entries();
    // Skips entry 0, the local participant, whose microphone is left alone.
    for (qsizetype i = 1; i < entries.size(); ++i)
        entries.at(i)->setMuted(true);
}

void MeetingScreenState::_toggleParticipantMuted(Participant *participant)
{
    if (participant)
        participant->setMuted(!participant->isMuted());
}

void MeetingScreenState::_toggleParticipantVideo(Participant *participant)
{
    if (participant)
        participant->setVideoEnabled(!participant->videoEnabled());
}

void MeetingScreenState::_toggleParticipantHand(Participant *participant)
{
    if (participant)
        participant->setHandRaised(!participant->handRaised());
}

} // namespace corvane
