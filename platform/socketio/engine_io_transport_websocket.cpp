/*
 * Runs one QWebSocket behind the transport interface: it opens the endpoint as ws or wss, passes
 * arriving frames on through received(), and reports an ending as failed() or closedByPeer(). Each
 * ending goes through release(), which clears _socket before any signal goes out, so a non-null
 * _socket means the connection has not ended yet. open() has to come first, and send() drops
 * packets until the socket is connected.
 */
#include "platform/socketio/engine_io_transport_websocket.h"

#include "platform/socketio/log.h"

#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include <utility>

namespace corvane::socketio::engineio {

namespace {
// How long a politely closed socket may wait for the server's closing handshake.
constexpr int closeGraceMs = 3000;
} // namespace

WebSocketTransport::~WebSocketTransport()
{
    release(false);
}

void WebSocketTransport::open()
{
    QUrl url = requestUrl();
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));

    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    if (_config.ssl)
        _socket->setSslConfiguration(*_config.ssl);

    connect(_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &message) { emit received(message.toUtf8(), false); });
    connect(_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &message) { emit received(message, true); });
    // Certificate errors are only collected here; the error handler below adds them to its
    // message.
    connect(_socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            _sslErrors.append(error.errorString());
    });
    connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
        // A server going away is a close, not a fault, as long as the session was up.
        if (error == QAbstractSocket::RemoteHostClosedError && _socket->state() != QAbstractSocket::ConnectingState) {
            // Released before emitting, so the socket's own disconnected signal cannot report the
            // same ending again.
            release(false);
            emit closedByPeer();
            return;
        }
        // Read while _socket is still set, since fail() lets go of it.
        QString message = _socket->errorString();
        if (!_sslErrors.isEmpty() && !message.contains(_sslErrors.first()))
            message += QStringLiteral(" (") + _sslErrors.join(QStringLiteral("; ")) + QLatin1Char(')');
        fail(message);
    });
    connect(_socket, &QWebSocket::disconnected, this, [this] {
        release(false);
        emit closedByPeer();
    });

    qCDebug(lcSocketIo) << "opening" << url.toDisplayString();
    _socket->open(QNetworkRequest(url));
}

void WebSocketTransport::send(const QList<Packet> &packets)
{
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState) {
        qCWarning(lcSocketIo) << "dropped" << packets.size() << "packet(s): the WebSocket is not connected";
        return;
    }
    for (const Packet &packet : packets) {
        // A binary frame carries the raw bytes without type or base64; a text Message "hi" goes
        // out as "4hi".
        if (packet.binary)
            _socket->sendBinaryMessage(packet.data);
        else
            _socket->sendTextMessage(QString::fromUtf8(encodePacket(packet)));
    }
}

void WebSocketTransport::close()
{
    release(true);
}

void WebSocketTransport::fail(const QString &message)
{
    // A null socket means the ending was already handled.
    if (!_socket)
        return;
    release(false);
    emit failed(message);
}

void WebSocketTransport::release(bool polite)
{
    // Cleared first, so a nested call returns early.
    QWebSocket *socket = std::exchange(_socket, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    if (polite && socket->state() == QAbstractSocket::ConnectedState) {
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // Whichever comes first, the closing handshake or this timer, deletes the socket; with the
        // socket as context, the timer dies with it.
        QTimer::singleShot(closeGraceMs, socket, &QObject::deleteLater);
        socket->close();
        return;
    }
    socket->abort();
    socket->deleteLater();
}

} // namespace corvane::socketio::engineio
