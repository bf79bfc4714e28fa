#pragma once

#include "platform/webrtc/captured_track.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace corvane::webrtc {

// Screen capture on Wayland goes through the desktop portal's ScreenCast interface:
// the compositor shows its own picker, and what the user picks arrives as a PipeWire
// node, read through a PipeWire connection the portal opens for us.

// A portal session with the stream the user picked. The session stays open as long as
// this object lives: the capture source holds it as its lease, so stopping the track
// closes it. The portal revokes it when the user stops sharing from the desktop.
class ScreenCastSession final : public SourceLease {
    Q_OBJECT

public:
    ScreenCastSession(QDBusConnection bus, QString handle);
    ~ScreenCastSession() override;

    QString handle() const { return _handle; }
    quint32 nodeId() const { return _nodeId; }
    // As the portal announced it; empty when it did not.
    QSize size() const { return _size; }
    QString displaySurface() const { return _displaySurface; } // "monitor" or "window"
    // The PipeWire connection, owned by the session; -1 before it is open.
    int pipeWireFd() const { return _pipeWire.fileDescriptor(); }

    void setStream(quint32 nodeId, QSize size, QString displaySurface);
    void setPipeWire(QDBusUnixFileDescriptor fd) { _pipeWire = std::move(fd); }

private slots:
    void onClosed();

private:
    QDBusConnection _bus;
    QString _handle;
    bool _closed = false;
    quint32 _nodeId = 0;
    QSize _size;
    QString _displaySurface;
    QDBusUnixFileDescriptor _pipeWire;
};

// Asks the portal on `bus` for a screen or window: CreateSession, SelectSources,
// Start (the user picks) and OpenPipeWireRemote. Fails with PlatformError
// "NotAllowedError: Permission denied" when the user cancels, "NotSupportedError: ..."
// without a usable portal, "AbortError: ..." when the portal gives up, and
// "NotReadableError: ..." for anything else that goes wrong on the way.
QCoro::Task<std::shared_ptr<ScreenCastSession>> openScreenCast(QDBusConnection bus);

// The source that reads the session's stream: pipewiresrc on its PipeWire connection,
// holding the session as its lease.
CaptureSource screenCastSource(std::shared_ptr<ScreenCastSession> session);

} // namespace corvane::webrtc
