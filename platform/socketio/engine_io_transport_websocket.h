#pragma once

#include "platform/socketio/engine_io_transport.h"

class QWebSocket;

namespace corvane::socketio::engineio {

// One WebSocket; each Engine.IO packet is one frame.
class WebSocketTransport final : public Transport {
    Q_OBJECT

public:
    using Transport::Transport;
    ~WebSocketTransport() override;

    QString name() const override { return QStringLiteral("websocket"); }
    void open() override;
    void send(const QList<Packet> &packets) override;
    void close() override;

private:
    void fail(const QString &message);
    // Lets go of the socket without deleting it in place: QWebSocket keeps working on
    // itself after it emits, and a polite close needs the event loop to finish.
    void release(bool polite);

    QWebSocket *_socket = nullptr;
    QStringList _sslErrors;
};

} // namespace corvane::socketio::engineio
