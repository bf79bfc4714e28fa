/*
 * Holds what the transports have in common, the request address and the session values, and
 * creates a transport by its configured name. The session id is empty until the client passes on
 * the handshake's, so earlier requests go out without one.
 */
#include "platform/socketio/engine_io_transport.h"

#include "platform/socketio/engine_io_transport_polling.h"
#include "platform/socketio/engine_io_transport_websocket.h"

#include <QUrlQuery>

namespace corvane::socketio::engineio {

Transport::Transport(TransportConfig config, QObject *parent) : QObject(parent), _config(std::move(config)) {}

void Transport::setSessionId(const QString &sid)
{
    _sid = sid;
}

void Transport::setMaxPayload(qint64 bytes)
{
    _maxPayload = bytes;
}

QUrl Transport::requestUrl() const
{
    QUrl url = _config.endpoint;
    QUrlQuery query(url);
    // Removed first so that an endpoint carrying these keys does not end up with duplicates; other
    // items stay. Over polling, "EIO=3&a=1" becomes "a=1&EIO=4&transport=polling".
    query.removeAllQueryItems(QStringLiteral("EIO"));
    query.removeAllQueryItems(QStringLiteral("transport"));
    query.removeAllQueryItems(QStringLiteral("sid"));
    query.addQueryItem(QStringLiteral("EIO"), QStringLiteral("4"));
    query.addQueryItem(QStringLiteral("transport"), name());
    if (!_sid.isEmpty())
        query.addQueryItem(QStringLiteral("sid"), _sid);
    url.setQuery(query);
    return url;
}

std::unique_ptr<Transport> createTransport(const QString &name, TransportConfig config)
{
    if (name == QLatin1String("websocket"))
        return std::make_unique<WebSocketTransport>(std::move(config));
    if (name == QLatin1String("polling"))
        return std::make_unique<PollingTransport>(std::move(config));
    // Null makes the client skip the name.
    return nullptr;
}

} // namespace corvane::socketio::engineio
