// The room service client: create a room, look one up.
#include "services/mediasoup_service.h"

#include "platform/async/errors.h"
#include "platform/async/json.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <qcoro/qcoronetworkreply.h>

#include <chrono>
#include <memory>

namespace corvane {

// Creates and looks up meeting rooms over HTTP. Both public calls go through _roomRequest(), which
// checks the configured origin, builds the request and passes it to _sendRoomRequest(). That makes
// the exchange within a time limit and brings back status, content type and body in this struct,
// throwing only when no HTTP answer came at all. _parseRoomResponse() then judges the status and
// gives a MeetingRoom or throws with a text for the user.
struct MediasoupService::HttpAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

namespace {

Q_LOGGING_CATEGORY(lcRooms, "corvane.rooms")

// The character set named by a Content-Type header, or Latin-1 when it names none
// (the HTTP/1.1 default for text) or one we cannot decode.
QString decodeBody(const QByteArray &contentType, const QByteArray &body)
{
    // For `text/plain; Charset="utf-8"` the second part is trimmed, matched without regard to
    // case, cut after the 8 characters of "charset=" and stripped of its quotes, which leaves
    // utf-8.
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("charset="))
            continue;
        QByteArray name = trimmed.mid(8).trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        QStringDecoder decoder(name.constData());
        // An unknown name does not end the search: a later charset parameter may still match, and
        // otherwise the Latin-1 fallback applies.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromLatin1(body);
}

void trustExtraCertificates(QNetworkRequest &request, const QString &caFile)
{
    if (caFile.isEmpty())
        return;
    // Starting from the default configuration adds the file's certificates to the usual ones
    // instead of replacing them, and for this request alone.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(caFile, QSsl::Pem);
    request.setSslConfiguration(ssl);
}

} // namespace

QUrl MediasoupService::roomsEndpoint() const
{
    // Without the stripping, a configured path of /base/ would give /base//rooms instead of
    // /base/rooms.
    QString origin = _config.origin.toString(QUrl::StripTrailingSlash);
    return QUrl(origin + QStringLiteral("/rooms"));
}

QCoro::Task<MeetingRoom> MediasoupService::createRoom()
{
    const QUrl endpoint = roomsEndpoint();
    return _roomRequest(_config, endpoint, endpoint, QByteArrayLiteral("POST"));
}

QCoro::Task<MeetingRoom> MediasoupService::getRoom(QString roomId)
{
    const QUrl endpoint = roomsEndpoint();
    // Slashes stay separators; everything a path cannot carry is escaped.
    const QByteArray escapedId = QUrl::toPercentEncoding(roomId, "/!$&'()*+,;=:@");
    // Both halves are already encoded, so they are joined as text and parsed strictly, with no
    // repair of the input. The id "a b/c?" becomes a%20b/c%3F: the question mark stays in the path
    // and starts no query.
    const QUrl target(endpoint.toString(QUrl::FullyEncoded) + QLatin1Char('/') + QString::fromLatin1(escapedId),
                      QUrl::StrictMode);
    return _roomRequest(_config, endpoint, target, QByteArrayLiteral("GET"));
}

// The parameters are taken by value because createRoom() and getRoom() return this task without
// awaiting it: their local URLs are gone while the coroutine still runs.
QCoro::Task<MeetingRoom> MediasoupService::_roomRequest(SignalServerConfig config, QUrl roomsEndpoint, QUrl target,
                                                        QByteArray method)
{
    // Inside a coroutine the exception is kept in the task, so the caller meets it when awaiting
    // and not at the call.
    if (const QString problem = config.originProblem(); !problem.isEmpty())
        throw StateError(problem);
    // Arguments of an awaited coroutine are named locals, never temporaries inside the
    // co_await expression: g++ 12 destroys such temporaries twice.
    RequestOperation request = [target, method, caFile = config.extraCaFile](QNetworkAccessManager &client) {
        QNetworkRequest httpRequest(target);
        trustExtraCertificates(httpRequest, caFile);
        return client.sendCustomRequest(httpRequest, method);
    };
    const HttpAnswer answer = co_await _sendRoomRequest(std::move(roomsEndpoint), std::move(request),
                                                        config.limits.roomRequest);
    co_return _parseRoomResponse(answer);
}

QCoro::Task<MediasoupService::HttpAnswer> MediasoupService::_sendRoomRequest(QUrl roomsEndpoint,
                                                                              RequestOperation request,
                                                                              std::chrono::milliseconds limit)
{
    // A fresh client per request: nothing (connections, cookies) outlives the call.
    QNetworkAccessManager client;
    // Redirects are followed, except from https to http.
    client.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Declared after the client, so the reply is destroyed first, on the throwing paths too.
    const std::unique_ptr<QNetworkReply> reply(request(client));

    auto replyWaiter = qCoro(reply.get());
    QCoro::Task<bool> finishing = replyWaiter.waitForFinished(limit);
    // False means that the limit passed before the reply finished. The transfer is aborted before
    // the exception leaves.
    if (!co_await std::move(finishing)) {
        reply->abort();
        throw StateError(
            QStringLiteral("Timed out while contacting the room service. Check that the signal server is reachable."));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status there was no HTTP answer, as when the host cannot be reached. A 404 or 500
    // does have one and goes on to _parseRoomResponse().
    if (!status.isValid()) {
        qCDebug(lcRooms, "request failed: %s", qPrintable(reply->errorString()));
        throw StateError(QStringLiteral("Could not reach the room service at %1. Deploy or restart the latest signal "
                                        "server and verify proxy routing.")
                             .arg(roomsEndpoint.toString()));
    }
    co_return HttpAnswer{status.toInt(), reply->rawHeader("Content-Type"), reply->readAll()};
}

MeetingRoom MediasoupService::_parseRoomResponse(const HttpAnswer &answer)
{
    const QString text = decodeBody(answer.contentType, answer.body);
    // An empty body counts as an empty object, so an error status without a body still ends in the
    // message that names the status.
    const QJsonObject map = text.isEmpty() ? QJsonObject() : parseJsonObject(text.toUtf8());

    if (answer.status >= 200 && answer.status <= 299)
        return MeetingRoom::fromMap(map);
    // Tested before "error" is read, so the text below replaces whatever the server wrote into a
    // 404.
    if (answer.status == 404)
        throw StateError(QStringLiteral(
            "Room service is not available on the signal server. Deploy or restart the latest mediasoup server."));

    // For status 500, {"error":"full"} throws "full", {} throws the message with the number 500,
    // and {"error":5} throws a DataTypeError.
    const QJsonValue error = map.value(QStringLiteral("error"));
    if (error.isString())
        throw StateError(error.toString());
    if (error.isNull() || error.isUndefined())
        throw StateError(QStringLiteral("Room service request failed with status %1.").arg(answer.status));
    throw DataTypeError(QStringLiteral("\"error\" must be a string, not %1").arg(jsonTypeName(error)));
}

} // namespace corvane
