/*
 * Runs a private D-Bus daemon and serves a scripted desktop portal on it. PrivateBus writes the
 * daemon's configuration, launches it and reads back the address that connect() uses.
 * ScriptedPortal registers itself as a virtual object, so calls at or below the portal path arrive
 * in handleMessage(), which records a ScreenCast call and its options before replying. respond()
 * and resultsOf() look up tokens in those recorded options, so the recording has to come first.
 * Signals meant to follow a reply are queued, so the portal's thread must run an event loop.
 */
#include "scripted_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QPoint>
#include <QSize>

namespace corvane::test {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One entry of Start's "streams": a PipeWire node and what the portal says of it.
struct StreamEntry {
    quint32 nodeId = 0;
    QVariantMap properties;
};

// Writes the D-Bus structure (ua{sv}): nodeId is the u, the map the a{sv}. The reader below must
// take the fields in the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const StreamEntry &entry)
{
    argument.beginStructure();
    argument << entry.nodeId << entry.properties;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType() needs both directions, although the portal itself just sends entries.
const QDBusArgument &operator>>(const QDBusArgument &argument, StreamEntry &entry)
{
    argument.beginStructure();
    argument >> entry.nodeId >> entry.properties;
    argument.endStructure();
    return argument;
}

// Numbers the portals' connection names. Qt keeps bus connections by name for the whole process,
// so a repeated name would hand back an older connection.
int connections = 0;

} // namespace

} // namespace corvane::test

// The macro specialises a Qt template at global scope, which is why the namespace closes before it
// and opens again after.
Q_DECLARE_METATYPE(corvane::test::StreamEntry)

namespace corvane::test {

// Each early return leaves _address empty, which is how address() reports a daemon that did not
// start.
PrivateBus::PrivateBus()
{
    QFile config(_directory.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    // %1 becomes the temporary directory, where the daemon picks a socket name itself. The open
    // policy lets a test connection own the portal's name.
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                     .arg(_directory.path())
                     .toUtf8());
    // Closing flushes the text, so the daemon reads a complete file.
    config.close();
    // Without forking, the daemon stays the process that _daemon controls and the destructor can
    // end it. Descriptor 1 is its standard output, read below.
    _daemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--config-file=") + config.fileName()});
    if (!_daemon.waitForStarted(5000))
        return;
    // Data may arrive without its line end, so this waits on until a full line is there or a wait
    // fails.
    while (!_daemon.canReadLine() && _daemon.waitForReadyRead(5000)) {
    }
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    if (_daemon.state() == QProcess::NotRunning)
        return;
    // Waiting lets the daemon exit before its QProcess and then its directory are destroyed.
    _daemon.terminate();
    _daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    return QDBusConnection::connectToBus(_address, name);
}

// _name is declared before _bus and so is initialised first; connect() depends on that.
ScriptedPortal::ScriptedPortal(const PrivateBus &bus)
    : _name(QStringLiteral("scripted-portal-%1").arg(++connections)), _bus(bus.connect(_name))
{
    qDBusRegisterMetaType<StreamEntry>();
    qDBusRegisterMetaType<QList<StreamEntry>>();
    _pipeWire.open();
    // SubPath also covers the session paths made up later, so Close reaches handleMessage()
    // without a registration per session. The object is in place before the name that clients look
    // for.
    _bus.registerVirtualObject(portalPath, this, QDBusConnection::SubPath);
    _bus.registerService(portalService);
}

ScriptedPortal::~ScriptedPortal()
{
    _bus.unregisterService(portalService);
    _bus.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(_name);
}

// Stays true after Vanish, which gives up the service name but keeps the connection.
bool ScriptedPortal::isRunning() const
{
    return _bus.isConnected() && _pipeWire.isOpen();
}

void ScriptedPortal::closeSession(const QString &handle)
{
    QDBusMessage closed = QDBusMessage::createSignal(handle, sessionInterface, QStringLiteral("Closed"));
    closed << QVariantMap();
    _bus.send(closed);
}

QString ScriptedPortal::introspect(const QString &) const
{
    return {};
}

// True means a reply was sent; false leaves the call to Qt's own error reply.
bool ScriptedPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString interface = message.interface();
    const QString method = message.member();
    if (interface == QLatin1String("org.freedesktop.DBus.Properties") && method == QLatin1String("GetAll")) {
        if (_script.value(method) == Answer::Refuse) {
            // What GDBus answers for an interface the object lacks.
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                     QStringLiteral("No such interface")));
            return true;
        }
        const QVariantMap properties{{QStringLiteral("AvailableSourceTypes"), _sourceTypes},
                                     {QStringLiteral("AvailableCursorModes"), 7u},
                                     {QStringLiteral("version"), 4u}};
        connection.send(message.createReply(QVariant::fromValue(properties)));
        return true;
    }
    if (interface == sessionInterface && method == QLatin1String("Close")) {
        _closedSessions << message.path();
        connection.send(message.createReply());
        return true;
    }
    if (interface != screenCastInterface)
        return false;

    // Recorded before the script is consulted, so refused calls show up in calls() too.
    _calls << method;
    const QVariantList arguments = message.arguments();
    _options.insert(method, arguments.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(arguments.last()));
    const Answer how = _script.value(method, Answer::Success);
    if (how == Answer::Refuse) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                 QStringLiteral("Refused by the script")));
        return true;
    }
    if (method == QLatin1String("OpenPipeWireRemote")) {
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(_pipeWire.handle()))));
        return true;
    }
    respond(message, method);
    return true;
}

// For caller ":1.7" and token "t1" the request path ends in "/request/1_7/t1".
void ScriptedPortal::respond(const QDBusMessage &call, const QString &method)
{
    const Answer how = _script.value(method, Answer::Success);
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString token = optionsOf(method).value(QStringLiteral("handle_token")).toString();
    const QString requestPath = QStringLiteral("%1/request/%2/%3").arg(portalPath, sender, token);

    QDBusMessage response =
        QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    const uint code = how == Answer::Cancel ? 1 : how == Answer::Fail ? 2 : 0;
    // The results are built for cancelled and failed calls too, so CreateSession adds its handle
    // to _sessions even then.
    response << code << resultsOf(call, method, how);
    if (how == Answer::EarlyAnswer)
        _bus.send(response);
    _bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(requestPath))));
    // Later, as a portal answers once the user has acted.
    if (how == Answer::Vanish) {
        // Queued, so the reply goes out first; no Response follows.
        QMetaObject::invokeMethod(this, [this] { _bus.unregisterService(portalService); }, Qt::QueuedConnection);
    } else if (how != Answer::EarlyAnswer) {
        QMetaObject::invokeMethod(this, [this, response] { _bus.send(response); }, Qt::QueuedConnection);
    }
}

QVariantMap ScriptedPortal::resultsOf(const QDBusMessage &call, const QString &method, Answer how)
{
    if (method == QLatin1String("CreateSession")) {
        QString sender = call.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("%1/session/%2/%3")
                                   .arg(portalPath, sender,
                                        optionsOf(method).value(QStringLiteral("session_handle_token")).toString());
        _sessions << handle;
        return {{QStringLiteral("session_handle"), handle}};
    }
    if (method != QLatin1String("Start"))
        return {};
    switch (how) {
    case Answer::NoStreams:
        return {{QStringLiteral("streams"), QVariant::fromValue(QList<StreamEntry>())}};
    case Answer::MalformedStreams:
        return {{QStringLiteral("streams"), QStringLiteral("node 42")}};
    // Also reached by Cancel and Fail, whose response code tells the client to disregard the
    // stream.
    default: {
        const StreamEntry monitor{42,
                                  {{QStringLiteral("position"), QPoint(0, 0)},
                                   {QStringLiteral("size"), QSize(1920, 1080)},
                                   {QStringLiteral("source_type"), 1u}}};
        return {{QStringLiteral("streams"), QVariant::fromValue(QList<StreamEntry>{monitor})}};
    }
    }
}

} // namespace corvane::test
