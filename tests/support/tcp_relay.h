#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace corvane::test {

// A TCP hop between a client and a server on loopback, for faults of the link itself:
// cut() drops every connection and refuses new ones (the port stays taken, nobody
// answers) until restore(). Runs on the test's event loop.
class TcpRelay : public QObject {
    Q_OBJECT

public:
    explicit TcpRelay(quint16 targetPort, QObject *parent = nullptr);
    ~TcpRelay() override;

    quint16 port() const { return _server.serverPort(); }
    // Connections taken since the start, refused ones included.
    int connectionsSeen() const { return _connectionsSeen; }

    void cut();
    void restore();

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
    };

    void _accept();
    static void _closePair(const Pair &pair);

    QTcpServer _server;
    quint16 _targetPort;
    bool _cut = false;
    int _connectionsSeen = 0;
    QList<Pair> _pairs;
};

} // namespace corvane::test
