#include "platform/socketio/engine_io_transport_polling.h"

#include "platform/socketio/log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace corvane::socketio::engineio {

namespace {

// Replies delete themselves, so a request may outlive the transport that made it
// (the farewell POST does).
QNetworkReply *track(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    return reply;
}

// Stops a request whose answer no longer matters.
void abandon(QNetworkReply *reply, QObject *receiver)
{
    if (!reply)
        return;
    reply->disconnect(receiver);
    // One that has already failed is about to finish (and delete itself) anyway;
    // aborting it would report a second error.
    if (reply->error() == QNetworkReply::NoError && reply->isRunning())
        reply->abort();
}

QString describeFailure(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return reply->errorString();
    // The server explains refusals in a short JSON body; keep a hostile one short.
    const QByteArray body = reply->readAll().left(200);
    QString message = QStringLiteral("HTTP %1").arg(status.toInt());
    if (!body.isEmpty())
        message += QStringLiteral(": ") + QString::fromUtf8(body).simplified();
    return message;
}

} // namespace

PollingTransport::~PollingTransport()
{
    _done = true;
    abortRequests();
}

QNetworkRequest PollingTransport::request() const
{
    QUrl url = requestUrl();
    // A fresh value per request keeps caches along the way from answering for the server.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("t"), QString::number(QRandomGenerator::global()->generate64(), 36));
    url.setQuery(query);

    QNetworkRequest request(url);
    if (_config.ssl)
        request.setSslConfiguration(*_config.ssl);
    return request;
}

void PollingTransport::open()
{
    poll();
}

void PollingTransport::poll()
{
    QNetworkReply *reply = track(_config.network->get(request()));
    _poll = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onPollFinished(reply); });
}

void PollingTransport::onPollFinished(QNetworkReply *reply)
{
    _poll = nullptr;
    if (_done)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        fail(describeFailure(reply));
        return;
    }
    const QByteArray body = reply->readAll();
    // An empty answer carries no packet; polling again at once would only spin.
    if (body.isEmpty()) {
        fail(QStringLiteral("empty long-polling response"));
        return;
    }
    const QPointer<PollingTransport> self(this);
    for (const QByteArray &record : splitPayload(body)) {
        emit received(record, false);
        if (!self || _done)
            return;
    }
    if (_sid.isEmpty()) {
        fail(QStringLiteral("long-polling response without a handshake"));
        return;
    }
    poll();
    flush();
}

void PollingTransport::send(const QList<Packet> &packets)
{
    if (_done) {
        qCWarning(lcSocketIo) << "dropped" << packets.size() << "packet(s): the long-polling transport is closed";
        return;
    }
    for (const Packet &packet : packets)
        _outbox.append(encodePacket(packet));
    flush();
}

QByteArray PollingTransport::takeBody()
{
    QByteArray body = _outbox.takeFirst();
    while (!_outbox.isEmpty()
           && (_maxPayload <= 0 || body.size() + 1 + _outbox.first().size() <= _maxPayload)) {
        body += recordSeparator;
        body += _outbox.takeFirst();
    }
    return body;
}

void PollingTransport::flush()
{
    if (_done || _sid.isEmpty() || _post || _outbox.isEmpty())
        return;
    QNetworkRequest post = request();
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain;charset=UTF-8"));
    QNetworkReply *reply = track(_config.network->post(post, takeBody()));
    _post = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onPostFinished(reply); });
}

void PollingTransport::onPostFinished(QNetworkReply *reply)
{
    _post = nullptr;
    if (_done)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        fail(describeFailure(reply));
        return;
    }
    flush();
}

void PollingTransport::close()
{
    if (_done)
        return;
    _done = true;
    abandon(_poll, this);
    if (_sid.isEmpty())
        return;

    // The farewell carries whatever is still queued, then the close packet, and goes
    // after a POST still under way: the server refuses overlapping ones.
    _outbox.append(encodePacket(Packet{PacketType::Close, {}, false}));
    QByteArray body = _outbox.join(recordSeparator);
    _outbox.clear();
    QNetworkRequest farewell = request();
    farewell.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain;charset=UTF-8"));
    QNetworkAccessManager *network = _config.network;
    auto sendFarewell = [network, farewell, body] { track(network->post(farewell, body)); };
    if (_post) {
        _post->disconnect(this);
        connect(_post, &QNetworkReply::finished, network, sendFarewell);
    } else {
        sendFarewell();
    }
}

void PollingTransport::fail(const QString &message)
{
    if (_done)
        return;
    _done = true;
    abortRequests();
    emit failed(message);
}

void PollingTransport::abortRequests()
{
    abandon(_poll, this);
    abandon(_post, this);
    _poll = nullptr;
    _post = nullptr;
}

} // namespace corvane::socketio::engineio
