#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

namespace corvane {

// One button of the meeting's control bar for the meeting's current state.
// label and tooltip are translation keys: the view translates them with qsTr, so that
// a change of language re-evaluates every text without rebuilding the actions.
class MeetingControlAction {
    Q_GADGET
    Q_PROPERTY(Type type READ type CONSTANT)
    Q_PROPERTY(QString typeName READ typeName CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString tooltip READ tooltip CONSTANT)
    Q_PROPERTY(bool isActive READ isActive CONSTANT)
    Q_PROPERTY(QString badge READ badge CONSTANT)

public:
    // What an action does, in the order of the bar.
    enum class Type { mute, video, share, whiteboard, record, participants, chat, devices };
    Q_ENUM(Type)

    MeetingControlAction() = default;
    MeetingControlAction(Type type, QString icon, QString label, QString tooltip, bool isActive,
                         std::optional<QColor> activeColor = std::nullopt, QString badge = {});

    Type type() const { return _type; }
    // The type's name ("mute", "chat", ...), which names the action's items in the view.
    QString typeName() const;
    const QString &icon() const { return _icon; }
    const QString &label() const { return _label; }
    const QString &tooltip() const { return _tooltip; }
    bool isActive() const { return _isActive; }
    // Absent: the theme's accent.
    const std::optional<QColor> &activeColor() const { return _activeColor; }
    // Empty: no badge.
    const QString &badge() const { return _badge; }

    bool operator==(const MeetingControlAction &other) const = default;

private:
    Type _type = Type::mute;
    QString _icon;
    QString _label;
    QString _tooltip;
    bool _isActive = false;
    std::optional<QColor> _activeColor;
    QString _badge;
};

using MeetingControlActionType = MeetingControlAction::Type;

// The control bar's actions for the meeting's flags, the split of the narrow bar and
// the colours of each action. It changes no meeting state: pressing an action emits the
// signal of its type, which the bar hands on to the meeting screen.
class MeetingControlsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMuted READ isMuted WRITE setIsMuted NOTIFY changed)
    Q_PROPERTY(bool isVideoEnabled READ isVideoEnabled WRITE setIsVideoEnabled NOTIFY changed)
    Q_PROPERTY(bool isScreenSharing READ isScreenSharing WRITE setIsScreenSharing NOTIFY changed)
    Q_PROPERTY(bool isWhiteboardOpen READ isWhiteboardOpen WRITE setIsWhiteboardOpen NOTIFY changed)
    Q_PROPERTY(bool isWhiteboardAvailable READ isWhiteboardAvailable WRITE setIsWhiteboardAvailable NOTIFY changed)
    Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY changed)
    Q_PROPERTY(int participantCount READ participantCount WRITE setParticipantCount NOTIFY changed)
    Q_PROPERTY(bool isChatOpen READ isChatOpen WRITE setIsChatOpen NOTIFY changed)
    // The theme's secondary colour: the accent of actions without their own.
    Q_PROPERTY(QColor themeAccentColor READ themeAccentColor WRITE setThemeAccentColor NOTIFY changed)
    Q_PROPERTY(QVariantList actions READ actionValues NOTIFY changed)
    Q_PROPERTY(QVariantList compactPrimaryActions READ compactPrimaryActionValues NOTIFY changed)
    Q_PROPERTY(QVariantList compactOverflowActions READ compactOverflowActionValues NOTIFY changed)

public:
    explicit MeetingControlsViewModel(QObject *parent = nullptr) : QObject(parent) {}

    bool isMuted() const { return _isMuted; }
    void setIsMuted(bool value);
    bool isVideoEnabled() const { return _isVideoEnabled; }
    void setIsVideoEnabled(bool value);
    bool isScreenSharing() const { return _isScreenSharing; }
    void setIsScreenSharing(bool value);
    bool isWhiteboardOpen() const { return _isWhiteboardOpen; }
    void setIsWhiteboardOpen(bool value);
    bool isWhiteboardAvailable() const { return _isWhiteboardAvailable; }
    void setIsWhiteboardAvailable(bool value);
    bool isRecording() const { return _isRecording; }
    void setIsRecording(bool value);
    int participantCount() const { return _participantCount; }
    void setParticipantCount(int value);
    bool isChatOpen() const { return _isChatOpen; }
    void setIsChatOpen(bool value);
    QColor themeAccentColor() const { return _themeAccentColor; }
    void setThemeAccentColor(const QColor &value);

    QList<MeetingControlAction> actions() const;
    // Mute, video and participants keep their own button in the narrow bar.
    QList<MeetingControlAction> compactPrimaryActions() const;
    // The rest moves into the overflow sheet.
    QList<MeetingControlAction> compactOverflowActions() const;

    Q_INVOKABLE QColor accentColor(const corvane::MeetingControlAction &action) const;
    Q_INVOKABLE QColor labelColor(const corvane::MeetingControlAction &action) const;
    Q_INVOKABLE QColor iconColor(const corvane::MeetingControlAction &action) const;

    // Runs the meeting screen's handler of the action's type.
    Q_INVOKABLE void press(const corvane::MeetingControlAction &action);

signals:
    void changed();
    void toggleMute();
    void toggleVideo();
    void toggleScreenShare();
    void toggleWhiteboard();
    void toggleRecording();
    void showParticipants();
    void toggleChat();
    void showDevices();

private:
    template<class T>
    void _set(T &field, const T &value);
    QList<MeetingControlAction> _compactActions(bool primary) const;
    QVariantList actionValues() const;
    QVariantList compactPrimaryActionValues() const;
    QVariantList compactOverflowActionValues() const;

    bool _isMuted = false;
    bool _isVideoEnabled = false;
    bool _isScreenSharing = false;
    bool _isWhiteboardOpen = false;
    bool _isWhiteboardAvailable = false;
    bool _isRecording = false;
    int _participantCount = 0;
    bool _isChatOpen = false;
    QColor _themeAccentColor;
};

} // namespace corvane
