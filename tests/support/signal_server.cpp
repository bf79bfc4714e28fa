/*
 * Finds the signal server through the environment and creates rooms on it with a plain HTTP POST,
 * spinning the test's event loop until the reply finishes.
 */
#include "support/signal_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <memory>

namespace corvane::test {

namespace {

constexpr int answerLimitMs = 30000;

} // namespace

QUrl signalOrigin()
{
    return QUrl(qEnvironmentVariable("CORVANE_SIGNAL_ORIGIN"));
}

QString createRoom(const QUrl &origin)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(origin.toString() + QStringLiteral("/rooms")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Declared after the manager, so the reply is destroyed first.
    const std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArrayLiteral("{}")));
    if (!QTest::qWaitFor([&reply] { return reply->isFinished(); }, answerLimitMs))
        return {};
    // A reply without a JSON object or a textual roomId falls through to an empty string.
    return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("roomId")).toString();
}

} // namespace corvane::test
