#pragma once

#include "platform/socketio/engine_io_transport.h"

#include <QPointer>

class QNetworkReply;
class QNetworkRequest;

namespace corvane::socketio::engineio {

// HTTP long-polling: one GET always waiting for the server's packets, and at most one
// POST carrying ours (the server refuses overlapping requests of either kind).
class PollingTransport final : public Transport {
    Q_OBJECT

public:
    using Transport::Transport;
    ~PollingTransport() override;

    QString name() const override { return QStringLiteral("polling"); }
    void open() override;
    void send(const QList<Packet> &packets) override;
    void close() override;

private:
    QNetworkRequest request() const;
    void poll();
    void onPollFinished(QNetworkReply *reply);
    void flush();
    void onPostFinished(QNetworkReply *reply);
    // As many queued packets as one body may hold under the server's maxPayload.
    QByteArray takeBody();
    void fail(const QString &message);
    void abortRequests();

    QPointer<QNetworkReply> _poll;
    QPointer<QNetworkReply> _post;
    QList<QByteArray> _outbox;
    bool _done = false;
};

} // namespace corvane::socketio::engineio
