#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace corvane::test {

// A participant in a room of a signal server: `corvane-cli join` at `cli`, driven
// through its JSON lines. Every line it prints is kept, and its standard error too
// (shown when a wait for it fails).
class CliPeer {
public:
    static constexpr std::chrono::milliseconds eventLimit{60000};

    CliPeer(const QString &cli, const QString &roomId, const QString &name, const QStringList &options = {},
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~CliPeer() { leave(); }
    CliPeer(const CliPeer &) = delete;
    CliPeer &operator=(const CliPeer &) = delete;

    void send(const QJsonObject &command);
    // One line of input as it stands, JSON or not.
    void sendLine(const QByteArray &line);
    // The next line of `event`: the first one that no earlier waitFor for `event`
    // returned, waited for at most `limit`. Lines of other events stay for their own
    // waits. An empty object when none came.
    QJsonObject waitFor(const QString &event, std::chrono::milliseconds limit = eventLimit);
    // Asks for "stats", one question after each answer, until an answer satisfies
    // `wanted` (at most `limit`); the last answer either way.
    QJsonObject statsUntil(const std::function<bool(const QJsonObject &stats)> &wanted,
                           std::chrono::milliseconds limit = eventLimit);

    // Every line of `event` so far, in order.
    QList<QJsonObject> events(const QString &event) const;
    // Every line so far, in order.
    const QList<QJsonObject> &lines() const { return _lines; }
    // Its standard output so far, as it printed it.
    const QByteArray &standardOutput() const { return _standardOutput; }

    enum class Leaving { ByCommand, ByEndOfInput };
    // Leaves the meeting and waits for the process to end (one still running after 10 s
    // is killed). True when it ended by itself, with exit code 0.
    bool leave(Leaving how = Leaving::ByCommand);

private:
    void readOutput();
    void reportMissing(const QString &event) const;

    QString _name;
    QProcess _process;
    QByteArray _standardOutput;
    QByteArray _standardError;
    QList<QJsonObject> _lines;
    // Per event: where in `_lines` the next waitFor for it starts looking.
    QHash<QString, qsizetype> _nextLine;
};

} // namespace corvane::test
