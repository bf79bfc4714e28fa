#pragma once

#include "platform/socketio/packet.h"

#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace corvane::socketio::engineio {

struct TransportConfig {
    // http(s)://host:port/path/ with the application's own query items; each transport
    // adds the Engine.IO ones and picks its scheme.
    QUrl endpoint;
    std::optional<QSslConfiguration> ssl; // set when extra CAs are trusted
    QNetworkAccessManager *network = nullptr;
};

// Carries undecoded Engine.IO packets over one connection. After failed() or
// closedByPeer() it is dead and emits nothing more; close() ends it without a signal.
class Transport : public QObject {
    Q_OBJECT

public:
    explicit Transport(TransportConfig config, QObject *parent = nullptr);

    virtual QString name() const = 0;
    virtual void open() = 0;
    virtual void send(const QList<Packet> &packets) = 0;
    // Ends the connection politely: what was sent before still reaches the server.
    virtual void close() = 0;

    // The handshake's answers, given by the Engine.IO client once it has read them.
    virtual void setSessionId(const QString &sid);
    void setMaxPayload(qint64 bytes);

signals:
    void received(const QByteArray &data, bool binary);
    void failed(const QString &message);
    void closedByPeer();

protected:
    // The endpoint with EIO=4, this transport's name and (once known) the session id.
    QUrl requestUrl() const;

    TransportConfig _config;
    QString _sid;
    qint64 _maxPayload = 0;
};

// nullptr for a transport name this client does not implement.
std::unique_ptr<Transport> createTransport(const QString &name, TransportConfig config);

} // namespace corvane::socketio::engineio
