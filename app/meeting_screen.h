#pragma once

#include "app/meeting_stage_layout.h"
#include "app/participant_roster.h"
#include "app/whiteboard_canvas.h"
#include "platform/async/once_result.h"
#include "platform/webrtc/video_renderer.h"
#include "presentation/common/device_pickers_view_model.h"
#include "services/mediasoup_service.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// The running meeting: owns the conference service handed over by the pre-join
// screen, the roster of participants and their media, the flags the stage is chosen
// by, and the user's actions. The page shows what it says; every change notifies.
//
// Its concerns live in separate files: lifecycle and clock (meeting_screen.cpp), the
// connection's health and local tracks that end by themselves
// (meeting_screen_connection.cpp), the roster (meeting_screen_roster.cpp), stream
// assembly (meeting_screen_streams.cpp), the stage (meeting_screen_stage.cpp) and the
// user's actions (meeting_screen_actions.cpp).
class MeetingScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    Q_PROPERTY(QString participantName READ participantName WRITE setParticipantName NOTIFY participantNameChanged)
    Q_PROPERTY(corvane::DevicePickersViewModel *devicePickers READ devicePickers CONSTANT)
    Q_PROPERTY(corvane::ParticipantRoster *participants READ participants CONSTANT)
    Q_PROPERTY(corvane::Participant *host READ host NOTIFY hostChanged)
    Q_PROPERTY(corvane::webrtc::VideoRenderer *localRenderer READ localRenderer CONSTANT)
    Q_PROPERTY(corvane::webrtc::VideoRenderer *screenShareRenderer READ screenShareRenderer CONSTANT)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    // The conference is down and recovering; how long for, as mm:ss.
    Q_PROPERTY(bool isReconnecting READ isReconnecting NOTIFY isReconnectingChanged)
    Q_PROPERTY(QString reconnectingText READ reconnectingText NOTIFY reconnectingTextChanged)
    // Recovery gave up while the room still exists: the meeting stays on screen, frozen.
    Q_PROPERTY(bool isConnectionLost READ isConnectionLost NOTIFY connectionLostChanged)
    Q_PROPERTY(QString connectionLostReason READ connectionLostReason NOTIFY connectionLostChanged)
    Q_PROPERTY(bool isLocalScreenSharing READ isLocalScreenSharing NOTIFY flagsChanged)
    Q_PROPERTY(bool isWhiteboardOpen READ isWhiteboardOpen NOTIFY flagsChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY flagsChanged)
    Q_PROPERTY(bool isChatOpen READ isChatOpen NOTIFY flagsChanged)
    Q_PROPERTY(bool isWhiteboardAvailable READ isWhiteboardAvailable NOTIFY stageChanged)
    Q_PROPERTY(corvane::MeetingStage::Kind stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(corvane::Participant *activeRemoteScreenSharer READ activeRemoteScreenSharer NOTIFY stageChanged)
    Q_PROPERTY(corvane::Participant *pinnedParticipant READ pinnedParticipant NOTIFY stageChanged)
    // The tiles of the grid (the spotlight's grid holds the unpinned ones).
    Q_PROPERTY(QList<corvane::Participant *> gridParticipants READ gridParticipants NOTIFY stageChanged)
    // The tiles of the strip over a shared screen or the whiteboard.
    Q_PROPERTY(QList<corvane::Participant *> stripParticipants READ stripParticipants NOTIFY stageChanged)
    Q_PROPERTY(corvane::WhiteboardCanvasController *whiteboardController READ whiteboardController CONSTANT)
    Q_PROPERTY(QColor whiteboardColor READ whiteboardColor NOTIFY whiteboardToolChanged)
    Q_PROPERTY(bool isWhiteboardEraser READ isWhiteboardEraser NOTIFY whiteboardToolChanged)

public:
    explicit MeetingScreenState(QObject *parent = nullptr);
    // The screen's disposal: everything is released in a fixed order, the service last.
    ~MeetingScreenState() override;

    QString roomId() const { return _roomId; }
    void setRoomId(const QString &roomId);
    QString participantName() const { return _participantName; }
    void setParticipantName(const QString &name);
    MediasoupService *service() const { return _mediasoupService; }
    DevicePickersViewModel *devicePickers() { return &_devicePickers; }
    // Takes ownership of the service. A screen the application built takes the one its
    // route carries when it starts.
    void setService(MediasoupService *service);

    ParticipantRoster *participants() const { return _participants; }
    Participant *host() const { return _host(); }
    webrtc::VideoRenderer *localRenderer() const { return _localRenderer.get(); }
    webrtc::VideoRenderer *screenShareRenderer() const { return _screenShareRenderer.get(); }
    QString elapsedText() const { return _formatElapsed(_elapsedSeconds); }
    bool isReconnecting() const { return _connection == ConnectionState::Reconnecting; }
    QString reconnectingText() const { return _formatElapsed(_reconnectingSeconds); }
    bool isConnectionLost() const { return _connection == ConnectionState::Lost; }
    QString connectionLostReason() const { return _connectionLostReason; }
    bool isLocalScreenSharing() const { return _isLocalScreenSharing; }
    bool isWhiteboardOpen() const { return _isWhiteboardOpen; }
    bool isRecording() const { return _isRecording; }
    bool isChatOpen() const { return _isChatOpen; }
    bool isWhiteboardAvailable() const { return !_isLocalScreenSharing && !_activeRemoteScreenSharer(); }
    MeetingStage::Kind stage() const { return _stage.kind; }
    Participant *activeRemoteScreenSharer() const { return _stage.remoteScreenSharer; }
    Participant *pinnedParticipant() const { return _stage.pinned; }
    QList<Participant *> gridParticipants() const { return _stage.grid; }
    QList<Participant *> stripParticipants() const { return _stage.strip; }
    WhiteboardCanvasController *whiteboardController() const { return _whiteboardController; }
    QColor whiteboardColor() const { return _whiteboardColor; }
    bool isWhiteboardEraser() const { return _isWhiteboardEraser; }

    // Runs once, when the page is first shown.
    Q_INVOKABLE void start();
    // The user's actions, as the page's buttons and sheets call them.
    Q_INVOKABLE void _leaveMeeting();
    Q_INVOKABLE void _toggleParticipantPin(corvane::Participant *participant);
    Q_INVOKABLE void _toggleMuteSelf();
    Q_INVOKABLE void _toggleVideoSelf();
    Q_INVOKABLE void _toggleScreenShare();
    Q_INVOKABLE void _toggleRecording();
    Q_INVOKABLE void _toggleChatDock();
    Q_INVOKABLE void _toggleWhiteboard();
    Q_INVOKABLE void _muteAllRemote();
    // The participant action sheet's rows: local display state only, never sent.
    Q_INVOKABLE void _toggleParticipantMuted(corvane::Participant *participant);
    Q_INVOKABLE void _toggleParticipantVideo(corvane::Participant *participant);
    Q_INVOKABLE void _toggleParticipantHand(corvane::Participant *participant);
    // The whiteboard stage's gestures (positions in the board's own pixels) and tools.
    Q_INVOKABLE void _startWhiteboardStroke(QPointF position, QSizeF boardSize);
    Q_INVOKABLE void _extendWhiteboardStroke(QPointF position, QSizeF boardSize);
    Q_INVOKABLE void _finishWhiteboardStroke();
    Q_INVOKABLE void _selectWhiteboardColor(const QColor &color);
    Q_INVOKABLE void _toggleWhiteboardEraser();
    Q_INVOKABLE void _clearWhiteboard();

signals:
    void roomIdChanged();
    void participantNameChanged();
    void hostChanged();
    void elapsedChanged();
    void isReconnectingChanged();
    void reconnectingTextChanged();
    void connectionLostChanged();
    void flagsChanged();
    void stageChanged();
    void whiteboardToolChanged();
    // A transient notice: the translation key and its arguments.
    void noticeRequested(const QString &key, const QVariantMap &arguments);
    // Back to the start screen, with no way back.
    void leaveRequested();

private:
    friend class TestMeetingScreen;
    friend class TestMeetingScreenUi;
    friend class TestMeetingWhiteboard;

    enum class ConnectionState { Up, Reconnecting, Lost };

    // What the stage shows, derived from the roster and the flags.
    struct StageContent {
        MeetingStage::Kind kind = MeetingStage::Grid;
        Participant *remoteScreenSharer = nullptr;
        Participant *pinned = nullptr;
        QList<Participant *> grid;
        QList<Participant *> strip;
        bool operator==(const StageContent &) const = default;
    };

    // Lifecycle (meeting_screen.cpp)
    QCoro::Task<> _initConference();
    QCoro::Task<> _startConference();
    static QString _formatElapsed(int seconds);
    void _tick();
    // Brings the clocks shown to `nowMs` on the screen's stopwatch.
    void _updateClock(qint64 nowMs);
    void _handleLocalScreenShareStateChanged(bool isSharing);
    void _dispose();
    // Called after every change of what the page shows: recomputes the stage.
    void _requestRebuild();
    void _notify(const QString &key, const QVariantMap &arguments = {});
    // The screen is shown and not yet disposed.
    bool _inPlace() const { return _started && !_disposed; }

    // Connection (meeting_screen_connection.cpp)
    void _handleConnectionChanged(const ConnectionEvent &event);
    void _setConnectionState(ConnectionState state, const QString &lostReason = {});
    void _setReconnectingSeconds(int seconds);
    void _handleLocalTrackEnded(const QString &source);
    void _handleDeviceFallback(const QString &kind, const QString &deviceId, const QString &label);

    // Roster (meeting_screen_roster.cpp)
    Participant *_host() const;
    void _upsertParticipantMediaState(const QString &socketId, const std::optional<QString> &name, bool isMuted,
                                      bool videoEnabled, bool screenSharing, int rotation);
    void _removeParticipant(const QString &socketId);
    void _setSpeaking(const QString &peerId, bool speaking);
    static void _disposeParticipantResources(Participant &participant);
    static QString _displayName(const std::optional<QString> &reported);

    // Stream assembly (meeting_screen_streams.cpp)
    QCoro::Task<> _handleRemoteStream(webrtc::StreamPtr stream, QString peerId, std::optional<QString> peerName,
                                      int rotation, QString kind);
    QCoro::Task<> _upsertParticipantStream(QString kind, std::optional<QString> peerName, QString peerId, int rotation,
                                           webrtc::StreamPtr stream);
    QCoro::Task<> _doUpsertParticipantStream(QString kind, std::optional<QString> peerName, QString peerId,
                                             int rotation, webrtc::StreamPtr stream);
    QCoro::Task<webrtc::StreamPtr> _mergeParticipantStream(webrtc::StreamPtr incoming, QString participantId,
                                                           webrtc::StreamPtr currentStream);
    static QCoro::Task<> _replaceTracksByKind(webrtc::StreamPtr target, QList<webrtc::TrackPtr> current,
                                              QList<webrtc::TrackPtr> incoming);
    static webrtc::StreamPtr _createParticipantStream(const QString &participantId);
    // Joins an update's stream and renderer to an entry that exists by now.
    void _applyStreamToEntry(Participant &entry, const QString &kind, int rotation, const webrtc::StreamPtr &stream,
                             bool hadAudio, std::unique_ptr<webrtc::VideoRenderer> createdRenderer);

    // Stage (meeting_screen_stage.cpp)
    Participant *_activeRemoteScreenSharer() const;
    StageContent _buildStageContent() const;

    // Actions (meeting_screen_actions.cpp)
    QCoro::Task<> _switchMicrophone(bool enabled);
    QCoro::Task<> _switchCamera(bool enabled);
    QCoro::Task<> _switchScreenShare(bool stop);

    // Whiteboard (meeting_screen_whiteboard.cpp)
    // Applies the snapshot a whiteboard request answers with, or shows its failure.
    QCoro::Task<> _applyWhiteboardAnswer(QCoro::Task<WhiteboardSnapshot> request);
    void _applyWhiteboardSnapshot(const WhiteboardSnapshot &snapshot);
    void _applyWhiteboardOpenState(bool isOpen);
    void _handleWhiteboardStateChanged(bool isOpen);
    void _handleWhiteboardStrokeChanged(const WhiteboardStroke &stroke, bool isFinal);
    void _handleWhiteboardCleared();
    void _handleWhiteboardStrokeRejected(const QString &strokeId, const QString &error);
    QString _buildWhiteboardStrokeId();
    void _scheduleWhiteboardSync();
    void _cancelWhiteboardSync();
    // Ends the local stroke without a final message.
    void _dropLocalWhiteboardStroke();

    QString _roomId;
    QString _participantName;
    QPointer<MediasoupService> _mediasoupService;
    DevicePickersViewModel _devicePickers;
    ParticipantRoster *_participants;
    QElapsedTimer _stopwatch;
    QTimer _elapsedTimer;
    int _elapsedSeconds = 0;
    ConnectionState _connection = ConnectionState::Up;
    // When the conference went down, on `_stopwatch`.
    qint64 _reconnectingSinceMs = 0;
    int _reconnectingSeconds = 0;
    QString _connectionLostReason;
    bool _isLocalScreenSharing = false;
    bool _isWhiteboardOpen = false;
    bool _isRecording = false;
    bool _isChatOpen = false;
    std::unique_ptr<webrtc::VideoRenderer> _localRenderer;
    std::unique_ptr<webrtc::VideoRenderer> _screenShareRenderer;
    // The latest queued stream update of each participant, complete when it has run.
    QHash<QString, OnceResult<bool>> _pendingStreamUpdates;
    // Everyone who left, for the life of the screen: a stream or report of theirs that
    // was on its way must not bring them back, and socket ids are never reused.
    QSet<QString> _departedIds;
    // The microphone state each participant last reported, for when their audio arrives
    // after their video.
    QHash<QString, bool> _reportedMuted;
    StageContent _stage;

    // Starts `fire` once after `delay`; destroying the returned object cancels it. Tests
    // put a clock of their own here, and a recorder in place of the sender.
    using TimeoutStarter = std::function<std::unique_ptr<QObject>(std::chrono::milliseconds delay,
                                                                  std::function<void()> fire)>;
    TimeoutStarter _startTimeout;
    std::function<void(const WhiteboardStroke &stroke, bool isFinal)> _sendWhiteboardStroke;
    WhiteboardCanvasController *_whiteboardController;
    QRandomGenerator _strokeIdRandom;
    std::optional<WhiteboardStroke> _activeLocalStroke;
    std::unique_ptr<QObject> _whiteboardSyncTimer;
    bool _whiteboardSyncPending = false;
    // The server refuses every partial update of a stroke it refuses: one notice each.
    QString _lastRejectedStrokeId;
    QColor _whiteboardColor;
    bool _isWhiteboardEraser = false;

    bool _started = false;
    bool _disposed = false;
};

} // namespace corvane
