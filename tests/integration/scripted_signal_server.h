#pragma once

#include "services/signal_server_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace corvane {

// The scripted server of fixtures/scripted_signal_server.mjs, in one of its modes.
class ScriptedSignalServer {
public:
    struct Event {
        QString name;
        QJsonValue payload;
    };

    explicit ScriptedSignalServer(QString mode) : _mode(std::move(mode)) { start(0); }
    ~ScriptedSignalServer() { stop(); }

    void start(int port)
    {
        _process = std::make_unique<QProcess>();
        _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(_process.get(), &QProcess::readyReadStandardOutput, _process.get(), [this] {
            _output += QString::fromUtf8(_process->readAllStandardOutput());
        });
        _process->start(QStringLiteral("node"), {QStringLiteral(CORVANE_SCRIPTED_SIGNAL_SERVER), _mode, QString::number(port)});
        QTRY_VERIFY_WITH_TIMEOUT(_output.contains(QStringLiteral("listening ")), 10000);
        _port = QRegularExpression(QStringLiteral("listening (\\d+)")).match(_output).captured(1).toInt();
    }

    void stop()
    {
        if (!_process)
            return;
        _process->terminate();
        _process->waitForFinished(5000);
        _process.reset();
    }

    SignalServerConfig config() const { return {QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port)), {}}; }
    int port() const { return _port; }
    int joins() const { return eventNames().count(QStringLiteral("joinRoom")); }

    // Every event the clients sent, in the order the server got them.
    QList<Event> events() const
    {
        QList<Event> events;
        static const QRegularExpression line(QStringLiteral("^event (\\S+) (.*)$"), QRegularExpression::MultilineOption);
        for (auto match = line.globalMatch(_output); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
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
    std::unique_ptr<QProcess> _process;
    QString _output;
    int _port = 0;
};

} // namespace corvane
