#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvane::test {

// A headless participant in a room of the running signal server: `corvane-cli join`
// at `cli`, driven through its JSON lines.
class CliPeer {
public:
    CliPeer(const QString &cli, const QString &roomId, const QString &name, const QStringList &options,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~CliPeer() { leave(); }

    void send(const QJsonObject &command);
    // Waits (up to a minute) for the next line of this event; lines read on the way are
    // passed over. An empty object when none came.
    QJsonObject waitFor(const QString &event);
    // Asks for "stats" until `wanted` holds for the answer (up to a minute); the last
    // answer either way.
    QJsonObject statsUntil(const std::function<bool(const QJsonObject &stats)> &wanted);
    qint64 processId() const { return _process.processId(); }
    // Asks to leave and waits for the departure, not for the process to wind down.
    void leave();

private:
    QProcess _process;
};

// A new room, made by `corvane-cli create-room` on the server the environment names;
// empty when that failed.
QString createRoom(const QString &cli, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace corvane::test
