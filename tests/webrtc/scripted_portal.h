#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVariantMap>

#include <memory>

namespace corvane::test {

// A D-Bus daemon of the test's own: nothing else is on it, and it starts no service on
// demand, so a name nobody owns stays unowned.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();

    // Empty when the daemon did not start.
    QString address() const { return _address; }
    // A new connection to this bus under a name of its own.
    QDBusConnection connect(const QString &name) const;

private:
    QTemporaryDir _directory;
    QProcess _daemon;
    QString _address;
};

// The desktop portal's ScreenCast interface, answering as a script says. Each method
// that answers through a Request replies with the request's path (named after the
// caller and its handle_token, as the real portal does) and then sends the scripted
// Response; OpenPipeWireRemote hands over a descriptor of a temporary file.
class ScriptedPortal : public QDBusVirtualObject {
    Q_OBJECT

public:
    enum class Answer {
        Success,        // response 0, with the results a real portal gives
        EarlyAnswer,    // response 0 sent before the method's reply
        Cancel,         // response 1: the user closed the picker
        Fail,           // response 2
        Refuse,         // a D-Bus error instead of a reply
        Vanish,         // the method replies, then the portal leaves the bus
        NoStreams,      // Start succeeds without any stream
        MalformedStreams, // Start's streams are not a(ua{sv})
    };

    // Owns org.freedesktop.portal.Desktop on `bus`; Success for every method unless
    // told otherwise by answer().
    explicit ScriptedPortal(const PrivateBus &bus);
    ~ScriptedPortal() override;

    bool isRunning() const;
    void answer(const QString &method, Answer how) { _script.insert(method, how); }
    // What GetAll says of the ScreenCast interface.
    void setSourceTypes(uint types) { _sourceTypes = types; }
    // The desktop ends a session, as its own "stop sharing" control does.
    void closeSession(const QString &handle);

    QStringList calls() const { return _calls; }
    QVariantMap optionsOf(const QString &method) const { return _options.value(method); }
    QStringList sessions() const { return _sessions; }
    QStringList closedSessions() const { return _closedSessions; }
    // The file behind the descriptor OpenPipeWireRemote hands over.
    QString pipeWireFile() const { return _pipeWire.fileName(); }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    void respond(const QDBusMessage &call, const QString &method);
    QVariantMap resultsOf(const QDBusMessage &call, const QString &method, Answer how);

    QString _name;
    QDBusConnection _bus;
    QHash<QString, Answer> _script;
    uint _sourceTypes = 3;
    QStringList _calls;
    QHash<QString, QVariantMap> _options;
    QStringList _sessions;
    QStringList _closedSessions;
    QTemporaryFile _pipeWire;
};

} // namespace corvane::test
