/*
 * Builds the control bar's buttons from the meeting's flags and turns a press into a signal. The
 * lists are rebuilt on each read, and one shared change signal makes the view read them again
 * after any flag changes. Pressing alters no flag here: a button looks different only once its new
 * state has been set from outside. The narrow bar's two lists are filtered from the full one, so
 * they cannot disagree with it.
 */
#include "presentation/controls/meeting_controls_view_model.h"

#include <QMetaEnum>

namespace corvane {

namespace {

// Accents for buttons that can be active. Mute and record share the red; participants and devices
// are given no colour.
const QColor redAccent(0xFF, 0x52, 0x52);
const QColor deepOrangeAccent(0xFF, 0x6E, 0x40);
const QColor tealAccent(0x64, 0xFF, 0xDA);
const QColor amberAccent(0xFF, 0xD7, 0x40);
const QColor lightBlueAccent(0x40, 0xC4, 0xFF);

// The first text when off, the second when on.
QString pick(bool on, const char *offText, const char *onText)
{
    return QString::fromLatin1(on ? onText : offText);
}

// Wraps each action in a QVariant so that QML can read the gadget's properties from a plain list.
QVariantList toVariantList(const QList<MeetingControlAction> &actions)
{
    QVariantList values;
    values.reserve(actions.size());
    for (const MeetingControlAction &action : actions)
        values.append(QVariant::fromValue(action));
    return values;
}

} // namespace

MeetingControlAction::MeetingControlAction(Type type, QString icon, QString label, QString tooltip, bool isActive,
                                           std::optional<QColor> activeColor, QString badge)
    : _type(type),
      _icon(std::move(icon)),
      _label(std::move(label)),
      _tooltip(std::move(tooltip)),
      _isActive(isActive),
      _activeColor(std::move(activeColor)),
      _badge(std::move(badge))
{
}

QString MeetingControlAction::typeName() const
{
    // The text is the enumerator's own spelling, so renaming an enumerator also renames the view's
    // items.
    return QString::fromLatin1(QMetaEnum::fromType<Type>().valueToKey(static_cast<int>(_type)));
}

// Every setter ends here. An equal value emits nothing, which spares the view a rebuild of all
// three lists.
template<class T>
void MeetingControlsViewModel::_set(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    emit changed();
}

void MeetingControlsViewModel::setIsMuted(bool value) { _set(_isMuted, value); }
void MeetingControlsViewModel::setIsVideoEnabled(bool value) { _set(_isVideoEnabled, value); }
void MeetingControlsViewModel::setIsScreenSharing(bool value) { _set(_isScreenSharing, value); }
void MeetingControlsViewModel::setIsWhiteboardOpen(bool value) { _set(_isWhiteboardOpen, value); }
void MeetingControlsViewModel::setIsWhiteboardAvailable(bool value) { _set(_isWhiteboardAvailable, value); }
void MeetingControlsViewModel::setIsRecording(bool value) { _set(_isRecording, value); }
void MeetingControlsViewModel::setParticipantCount(int value) { _set(_participantCount, value); }
void MeetingControlsViewModel::setIsChatOpen(bool value) { _set(_isChatOpen, value); }
void MeetingControlsViewModel::setThemeAccentColor(const QColor &value) { _set(_themeAccentColor, value); }

// The order of the appends is the order of the buttons. There are eight actions with the
// whiteboard and seven without, so a position in the list must not be taken for a type's numeric
// value.
QList<MeetingControlAction> MeetingControlsViewModel::actions() const
{
    using Type = MeetingControlActionType;
    QList<MeetingControlAction> list;
    // The icon shows the microphone's present state, while the texts name what a press will do:
    // muted gives "mic_off" with "meeting.unmute".
    list.append({Type::mute, pick(_isMuted, "mic", "mic_off"), pick(_isMuted, "meeting.mute", "meeting.unmute"),
                 pick(_isMuted, "meeting.mute_microphone", "meeting.unmute_microphone"), _isMuted, redAccent});
    // Like the microphone, the camera's action is "on" while the camera is off.
    const bool cameraOff = !_isVideoEnabled;
    // With isVideoEnabled false, cameraOff is true: the button is active in orange, shows
    // "videocam_off" and offers "meeting.start_video_short".
    list.append({Type::video, pick(cameraOff, "videocam", "videocam_off"),
                 pick(cameraOff, "meeting.stop_video_short", "meeting.start_video_short"),
                 pick(cameraOff, "meeting.stop_your_camera", "meeting.start_your_camera"), cameraOff,
                 deepOrangeAccent});
    list.append({Type::share, pick(_isScreenSharing, "screen_share", "stop_screen_share"),
                 pick(_isScreenSharing, "meeting.share_screen", "meeting.stop_share"),
                 pick(_isScreenSharing, "meeting.share_your_screen", "meeting.stop_sharing_your_screen"),
                 _isScreenSharing, tealAccent});
    // An open whiteboard stays closable even when someone has started sharing.
    // The icon font has no outlined style of "draw", so the board takes the plain one.
    if (_isWhiteboardAvailable || _isWhiteboardOpen) {
        // Icon and label stay the same in both states; only the tooltip and the highlight tell an
        // open board from a closed one.
        list.append({Type::whiteboard, QStringLiteral("draw"), QStringLiteral("meeting.whiteboard"),
                     pick(_isWhiteboardOpen, "meeting.open_whiteboard", "meeting.close_whiteboard"),
                     _isWhiteboardOpen, amberAccent});
    }
    list.append({Type::record, pick(_isRecording, "fiber_manual_record", "stop_circle"),
                 pick(_isRecording, "meeting.record", "meeting.stop_rec"),
                 pick(_isRecording, "meeting.start_recording", "meeting.stop_recording"), _isRecording, redAccent});
    // Opens a view rather than switching a state, so it is never active. The absent colour is
    // spelled out only to reach the badge argument. A count of 0 gives the badge "0", not the
    // empty text that means no badge.
    list.append({Type::participants, QStringLiteral("people_alt"), QStringLiteral("meeting.participants"),
                 QStringLiteral("meeting.view_participants"), false, std::nullopt,
                 QString::number(_participantCount)});
    list.append({Type::chat, QStringLiteral("chat_bubble_outline"),
                 pick(_isChatOpen, "meeting.open_chat", "meeting.close_chat"),
                 pick(_isChatOpen, "meeting.open_chat_sidebar", "meeting.hide_chat_sidebar"), _isChatOpen,
                 lightBlueAccent});
    list.append({Type::devices, QStringLiteral("settings"), QStringLiteral("meeting.devices"),
                 QStringLiteral("meeting.choose_devices"), false});
    return list;
}

// Keeps the bar's order, and puts each action in exactly one of the two lists. With the whiteboard
// shown, the eight actions split into three and five. A newly added type lands in the overflow
// unless it is named here.
QList<MeetingControlAction> MeetingControlsViewModel::_compactActions(bool primary) const
{
    QList<MeetingControlAction> list;
    for (const MeetingControlAction &action : actions()) {
        const bool isPrimary = action.type() == MeetingControlActionType::mute ||
                               action.type() == MeetingControlActionType::video ||
                               action.type() == MeetingControlActionType::participants;
        if (isPrimary == primary)
            list.append(action);
    }
    return list;
}

QList<MeetingControlAction> MeetingControlsViewModel::compactPrimaryActions() const
{
    return _compactActions(true);
}

QList<MeetingControlAction> MeetingControlsViewModel::compactOverflowActions() const
{
    return _compactActions(false);
}

QColor MeetingControlsViewModel::accentColor(const MeetingControlAction &action) const
{
    // Among the actions built above, those without a colour are also never active, so labelColor()
    // and iconColor() do not reach the theme's accent for them.
    return action.activeColor().value_or(_themeAccentColor);
}

QColor MeetingControlsViewModel::labelColor(const MeetingControlAction &action) const
{
    // Inactive labels are white at 179/255, about 70% opacity, and so dimmer than the fully white
    // inactive icons.
    return action.isActive() ? accentColor(action) : QColor(255, 255, 255, 179);
}

QColor MeetingControlsViewModel::iconColor(const MeetingControlAction &action) const
{
    return action.isActive() ? accentColor(action) : QColor(Qt::white);
}

void MeetingControlsViewModel::press(const MeetingControlAction &action)
{
    // The same signal serves both directions of a toggle; isActive is not consulted. With no
    // default branch, compilers can warn when a new type lacks a case.
    switch (action.type()) {
    case MeetingControlActionType::mute:
        emit toggleMute();
        break;
    case MeetingControlActionType::video:
        emit toggleVideo();
        break;
    case MeetingControlActionType::share:
        emit toggleScreenShare();
        break;
    case MeetingControlActionType::whiteboard:
        emit toggleWhiteboard();
        break;
    case MeetingControlActionType::record:
        emit toggleRecording();
        break;
    case MeetingControlActionType::participants:
        emit showParticipants();
        break;
    case MeetingControlActionType::chat:
        emit toggleChat();
        break;
    case MeetingControlActionType::devices:
        emit showDevices();
        break;
    }
}

QVariantList MeetingControlsViewModel::actionValues() const
{
    // The three getters below back the QML properties; C++ callers can use the typed lists
    // instead.
    return toVariantList(actions());
}

QVariantList MeetingControlsViewModel::compactPrimaryActionValues() const
{
    return toVariantList(compactPrimaryActions());
}

QVariantList MeetingControlsViewModel::compactOverflowActionValues() const
{
    return toVariantList(compactOverflowActions());
}

} // namespace corvane
