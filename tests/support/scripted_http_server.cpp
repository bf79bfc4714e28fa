/*
 * Listens on a free loopback port and, once a request's headers are complete, records its first
 * line, sends the scripted bytes and closes. The script is looked up per request, so a change
 * applies to the requests that follow.
 */
#include "scripted_http_server.h"

#include <QTcpSocket>

namespace corvane::test {

ScriptedHttpServer::ScriptedHttpServer()
{
    listen(QHostAddress::LocalHost);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Peeking leaves partial headers in the buffer, so the next readyRead sees them
                // again from the start.
                const QByteArray received = socket->peek(socket->bytesAvailable());
                if (!received.contains("\r\n\r\n"))
                    return;
                _requestLines.append(received.left(received.indexOf("\r\n")));
                socket->readAll();
                // The connection stays open here, and the client is left waiting.
                if (_answer.isEmpty())
                    return;
                socket->write(_answer);
                // Closes only after the pending bytes are written.
                socket->disconnectFromHost();
            });
        }
    });
}

QByteArray ScriptedHttpServer::answer(int status, const QByteArray &body, const QByteArray &contentType)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    if (!contentType.isEmpty())
        raw += "Content-Type: " + contentType + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return raw;
}

QString ScriptedHttpServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

} // namespace corvane::test
