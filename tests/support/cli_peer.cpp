#include "support/cli_peer.h"

#include <QJsonDocument>
#include <QTest>

namespace corvane::test {

namespace {

constexpr int eventLimitMs = 60000;

} // namespace

CliPeer::CliPeer(const QString &cli, const QString &roomId, const QString &name, const QStringList &options,
                 const QProcessEnvironment &environment)
{
    _process.setProcessEnvironment(environment);
    // Its diagnostics are not read: a full pipe would stall it.
    _process.setStandardErrorFile(QProcess::nullDevice());
    _process.start(cli, QStringList{QStringLiteral("join"), QStringLiteral("--room"), roomId, QStringLiteral("--name"), name}
                            + options);
}

void CliPeer::send(const QJsonObject &command)
{
    _process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

QJsonObject CliPeer::waitFor(const QString &event)
{
    for (int waited = 0; waited < eventLimitMs; waited += 50) {
        while (_process.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(_process.readLine()).object();
            if (line.value(QStringLiteral("event")).toString() == event)
                return line;
        }
        QTest::qWait(50);
    }
    return {};
}

QJsonObject CliPeer::statsUntil(const std::function<bool(const QJsonObject &stats)> &wanted)
{
    QJsonObject stats;
    for (int asked = 0; asked < eventLimitMs / 250; ++asked) {
        send({{QStringLiteral("cmd"), QStringLiteral("stats")}});
        stats = waitFor(QStringLiteral("stats"));
        if (wanted(stats))
            return stats;
        QTest::qWait(250);
    }
    return stats;
}

void CliPeer::leave()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    send({{QStringLiteral("cmd"), QStringLiteral("leave")}});
    // The departure is what tests watch; a peer slow to end its process after that is
    // not waited out.
    if (!_process.waitForFinished(5000))
        _process.kill();
    _process.waitForFinished(5000);
}

QString createRoom(const QString &cli, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(cli, {QStringLiteral("create-room")});
    process.waitForFinished(30000);
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object().value(QStringLiteral("roomId")).toString();
}

} // namespace corvane::test
