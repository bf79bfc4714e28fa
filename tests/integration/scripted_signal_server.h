/*
 * Runs the scripted signal server as a Node process and turns its printed output into the list of
 * events its clients sent. The ready line gives the port, from which the clients' URL is built.
 * Output of earlier runs is set aside at each start, so a stop and a new start on the same port
 * lose no events. Nothing parsed is cached: each query reads the whole text again.
 */
#pragma once

#include "services/signal_server_config.h"
#include "support/node_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTest>

namespace corvane {

// The scripted server of fixtures/scripted_signal_server.mjs, in one of its modes.
class ScriptedSignalServer {
public:
    struct Event {
        QString name;
        QJsonValue payload;
    };

    explicit ScriptedSignalServer(QString mode) : _mode(std::move(mode)) { start(0); }

    // On `port` when given: to come back where its clients expect it.
    void start(int port)
    {
        _earlierOutput += _server.output();
        // On failure this marks the test failed and returns from start() alone, so the constructor
        // still completes and _port keeps its earlier value, 0 at first.
        QVERIFY2(_server.start(QStringLiteral(CORVANE_SCRIPTED_SIGNAL_SERVER), {_mode, QString::number(port)}),
                 "the scripted signal server did not start");
        _port = _server.readyLine().captured(1).toInt();
    }

    void stop() { _server.stop(); }

    SignalServerConfig config() const { return SignalServerConfig(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port))); }
    int port() const { return _port; }
    int joins() const { return eventNames().count(QStringLiteral("joinRoom")); }

    // Every event the clients sent, in the order the server got them, across restarts.
    QList<Event> events() const
    {
        QList<Event> events;
        static const QRegularExpression line(QStringLiteral("^event (\\S+) (.*)$"), QRegularExpression::MultilineOption);
        for (auto match = line.globalMatch(QString::fromUtf8(_earlierOutput + _server.output())); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            // The brackets let a bare value parse as a document: "abc" becomes ["abc"], and at(0)
            // takes it out again.
            const QJsonDocument payload = QJsonDocument::fromJson("[" + found.captured(2).toUtf8() + "]");
            events.append({found.captured(1), payload.array().at(0)});
        }
        return events;
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const Event &event : events())
            names.append(event.name);
        return names;
    }

private:
    QString _mode;
    QByteArray _earlierOutput;
    test::NodeServer _server{QRegularExpression(QStringLiteral("^listening (\\d+)$"))};
    int _port = 0;
};

} // namespace corvane
