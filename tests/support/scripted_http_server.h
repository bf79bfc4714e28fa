#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

namespace corvane::test {

// An HTTP server that answers every request with one scripted raw answer, or stays
// silent, so a client can be shown what a misbehaving server does to it.
class ScriptedHttpServer : public QTcpServer {
public:
    ScriptedHttpServer();

    // The raw bytes sent back for each request; empty means never answer.
    void answerWith(QByteArray rawAnswer) { _answer = std::move(rawAnswer); }
    static QByteArray answer(int status, const QByteArray &body, const QByteArray &contentType = "application/json");

    QString origin() const;
    // Request lines seen so far, such as "GET /rooms/a%20b HTTP/1.1".
    const QList<QByteArray> &requestLines() const { return _requestLines; }

private:
    QByteArray _answer;
    QList<QByteArray> _requestLines;
};

} // namespace corvane::test
