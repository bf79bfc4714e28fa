/*
 * Listens on a loopback port and pairs each accepted client with a new connection to the target
 * port, copying bytes both ways. When either side disconnects, both are closed; cut() does this to
 * all pairs at once and makes later clients be dropped on arrival.
 */
#include "support/tcp_relay.h"

namespace corvane::test {

TcpRelay::TcpRelay(quint16 targetPort, QObject *parent) : QObject(parent), _targetPort(targetPort)
{
    QObject::connect(&_server, &QTcpServer::newConnection, this, &TcpRelay::_accept);
    _server.listen(QHostAddress::LocalHost);
}

TcpRelay::~TcpRelay()
{
    // The sockets are children of the relay and would otherwise outlive its members, until the
    // QObject base deletes them.
    for (const Pair &pair : std::as_const(_pairs))
        _closePair(pair);
}

void TcpRelay::_accept()
{
    while (QTcpSocket *client = _server.nextPendingConnection()) {
        ++_connectionsSeen;
        client->setParent(this);
        if (_cut) {
            // A link that is down: the connection goes before anything crosses it.
            client->abort();
            client->deleteLater();
            continue;
        }
        auto *upstream = new QTcpSocket(this);
        const Pair pair{client, upstream};
        _pairs.append(pair);
        QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
            upstream->write(client->readAll());
        });
        // Passes on what the client sent before the upstream connection stood.
        QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream] {
            upstream->write(client->readAll());
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] {
            client->write(upstream->readAll());
        });
        QObject::connect(client, &QTcpSocket::disconnected, this, [pair] { _closePair(pair); });
        QObject::connect(upstream, &QTcpSocket::disconnected, this, [pair] { _closePair(pair); });
        upstream->connectToHost(QHostAddress::LocalHost, _targetPort);
    }
}

void TcpRelay::_closePair(const Pair &pair)
{
    // Closed pairs stay listed until a cut, so a pair can come here twice; its pointers are null
    // once the sockets are deleted.
    for (QTcpSocket *socket : {pair.client.data(), pair.upstream.data()}) {
        if (!socket)
            continue;
        // Without this, abort() would emit disconnected and enter this function again.
        socket->disconnect();
        socket->abort();
        // Deferred, because the call may come from this socket's own signal.
        socket->deleteLater();
    }
}

void TcpRelay::cut()
{
    _cut = true;
    for (const Pair &pair : std::as_const(_pairs))
        _closePair(pair);
    _pairs.clear();
}

void TcpRelay::restore()
{
    _cut = false;
}

} // namespace corvane::test
