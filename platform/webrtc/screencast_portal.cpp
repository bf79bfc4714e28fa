/*
 * Gets a screen or window to capture from the desktop portal over D-Bus and turns it into a
 * pipewiresrc source. openScreenCast reads what the portal offers, then makes its calls in a fixed
 * order, since they build on the session handle from CreateSession. Steps that need time go
 * through request, where a PortalRequest waits for the Response signal while the coroutine is
 * suspended. The outcome is a ScreenCastSession holding the node id and the PipeWire descriptor.
 * screenCastSource puts both into a pipeline fragment and hands the session on as the lease that
 * keeps them valid.
 */
#include "platform/webrtc/screencast_portal.h"

#include "platform/async/errors.h"
#include "platform/async/once_result.h"
#include "platform/webrtc/gst_runtime.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>

#include <qcoro/qcorodbuspendingcall.h>

#include <optional>

namespace corvane::webrtc {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Source types and cursor modes of the ScreenCast interface.
constexpr uint monitorSource = 1;
// Source types are bit flags, so both kinds can be offered in one value: monitor and window
// together are 3.
constexpr uint windowSource = 2;
constexpr uint embeddedCursor = 2;

// The token ends up as the last element of an object path, where D-Bus allows just letters, digits
// and underscores. Hence the underscore after the prefix and a plain decimal number.
QString newToken()
{
    return QStringLiteral("corvane_%1").arg(QRandomGenerator::global()->generate());
}

// The text of a failed portal call. A portal that is not running, or one without the
// ScreenCast interface, cannot capture at all; any other error is this one attempt's.
QString callFailure(const QString &step, const QDBusMessage &reply)
{
    // The text before the colon is the error's kind, so the choice of branch here decides how the
    // failure is reported, not merely its wording.
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return QStringLiteral("NotSupportedError: Screen capture on Wayland needs the desktop portal"
                              " (xdg-desktop-portal), which is not running");
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        return QStringLiteral("NotSupportedError: The desktop portal offers no screen capture");
    // The three-argument arg() fills the places in one pass, so a percent sign inside the portal's
    // own message is not taken for another place to fill.
    return QStringLiteral("NotReadableError: The desktop portal failed %1 (%2: %3)").arg(step, name, reply.errorMessage());
}

// The arguments of a Response signal. The default code 2 is neither success nor the user's
// refusal, so an unfilled Response would end in request's AbortError branch.
struct Response {
    uint code = 2;
    QVariantMap results;
};

// One portal call that answers later through the Response signal of a Request object.
// The portal names that object after our unique bus name and the call's handle_token,
// so we listen there before calling: an answer that comes quickly is not missed. An
// older portal may name it otherwise; its reply tells, and we listen there as well.
class PortalRequest : public QObject {
    Q_OBJECT

public:
    // Members are initialised in the order they are declared, so _bus must stay ahead of
    // _portalWatch. The watcher has to take _bus, because the parameter has been moved from by
    // then.
    PortalRequest(QDBusConnection bus, QString step)
        : _bus(std::move(bus)), _step(std::move(step)), _token(newToken()),
          _portalWatch(portalService, _bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        // A portal that leaves the bus can send no Response. Failing the answer here wakes the
        // coroutine that would otherwise stay suspended in request.
        connect(&_portalWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            _answer.fail(PlatformError(QStringLiteral("AbortError: The desktop portal went away during %1").arg(_step)));
        });
        // The unique name ":1.42" loses its colon and becomes "1_42". With the token corvane_7 the
        // path is /org/freedesktop/portal/desktop/request/1_42/corvane_7.
        QString sender = _bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        listenOn(QStringLiteral("%1/request/%2/%3").arg(portalPath, sender, _token));
    }

    // Undoes exactly the subscriptions that listenOn recorded. It runs when request ends, by
    // result or by exception, since the object is a local of that coroutine.
    ~PortalRequest() override
    {
        for (const QString &path : std::as_const(_paths))
            _bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                            SLOT(onResponse(uint, QVariantMap)));
    }

    QString token() const { return _token; }
    OnceResult<Response> answer() const { return _answer; }

    // Called once with the predicted path and again with the one from the reply. When they are
    // equal the second call does nothing, otherwise one Response would be delivered twice. An
    // empty path, as from a reply without an object path, is skipped too.
    void listenOn(const QString &path)
    {
        if (path.isEmpty() || _paths.contains(path))
            return;
        // The path is recorded after a successful connect, so the list matches the live
        // subscriptions. A failure is logged rather than thrown, as the other path may still bring
        // the answer.
        if (_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap))))
            _paths << path;
        else
            qCWarning(lcMedia).noquote() << "cannot listen for the portal's answer on" << path;
    }

private slots:
    // Connected by its signature as text, so a change of name or parameters here must be repeated
    // in both SLOT() strings; the compiler does not notice a mismatch.
    void onResponse(uint code, const QVariantMap &results) { _answer.complete({code, results}); }

private:
    QDBusConnection _bus;
    QString _step;
    QString _token;
    QDBusServiceWatcher _portalWatch;
    QStringList _paths;
    OnceResult<Response> _answer;
};

// Builds a call on the ScreenCast interface without sending it. request uses it for methods
// answered by signal, openScreenCast for the one answered directly.
QDBusMessage portalCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface, method);
    message.setArguments(arguments);
    return message;
}

// Calls a ScreenCast method that answers through a Request, and gives the results of a
// successful answer. `arguments` come before the options, which get the handle_token.
QCoro::Task<QVariantMap> request(QDBusConnection bus, QString method, QVariantList arguments, QVariantMap options)
{
    // Must exist before the call goes out, since its constructor subscribes to the predicted path.
    // It lives in the coroutine's frame and so keeps listening across both waits below.
    PortalRequest waiting(bus, method);
    // Has to be the same token that went into the predicted path; with another one the portal
    // would name its Request object differently.
    options.insert(QStringLiteral("handle_token"), waiting.token());
    arguments << options;
    QDBusPendingCall call = bus.asyncCall(portalCall(method, arguments));
    // This reply merely says that the request was accepted and names its object. The user's choice
    // and the results come later, in the Response.
    const QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw PlatformError(callFailure(method, reply));
    waiting.listenOn(reply.arguments().value(0).value<QDBusObjectPath>().path());

    OnceResult<Response> answer = waiting.answer();
    const Response response = co_await answer;
    // Code 0 is success and 1 means the user cancelled. The remaining codes become an AbortError
    // that names the method, so a failure in SelectSources can be told from one in Start.
    switch (response.code) {
    case 0:
        break;
    case 1:
        throw PlatformError(QStringLiteral("NotAllowedError: Permission denied"));
    default:
        throw PlatformError(QStringLiteral("AbortError: The desktop portal ended screen capture during %1").arg(method));
    }
    QVariantMap results = response.results;
    co_return results;
}

// What the ScreenCast interface offers: source types, cursor modes.
QCoro::Task<QVariantMap> screenCastProperties(QDBusConnection bus)
{
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("GetAll"));
    // GetAll takes the name of the interface whose properties are wanted. The call is answered by
    // its own reply, so no Request object is involved.
    message << screenCastInterface;
    QDBusPendingCall call = bus.asyncCall(message);
    const QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // Properties of an interface the object lacks: no ScreenCast in this portal.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs"))
            throw PlatformError(QStringLiteral("NotSupportedError: The desktop portal offers no screen capture"));
        throw PlatformError(callFailure(QStringLiteral("GetAll"), reply));
    }
    // The map arrives still marshalled, and qdbus_cast unpacks it. A reply without arguments gives
    // an empty map, which openScreenCast then reads as no source types and reports as not
    // supported.
    QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    co_return properties;
}

struct PortalStream {
    quint32 nodeId = 0;
    QSize size;
    uint sourceType = monitorSource;
};

// Reads a (ii) structure, which QtDBus leaves as a QDBusArgument inside the variant. The signature
// is checked before extraction starts, because reading another shape would fail halfway. (1920,
// 1080) gives that size; a missing value or a side of zero or less gives an empty one.
QSize sizeOf(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(ii)"))
        return {};
    int width = 0;
    int height = 0;
    argument.beginStructure();
    argument >> width >> height;
    argument.endStructure();
    return width > 0 && height > 0 ? QSize(width, height) : QSize();
}

// The first stream of Start's "streams" (a(ua{sv})); none when the value has another shape.
std::optional<PortalStream> firstStream(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(ua{sv})"))
        return std::nullopt;
    std::optional<PortalStream> first;
    argument.beginArray();
    // Each entry is read whole, properties included, to bring the cursor to the next one. Later
    // entries are parsed and dropped, so the array is consumed to its end before endArray.
    while (!argument.atEnd()) {
        PortalStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.nodeId >> properties;
        argument.endStructure();
        stream.size = sizeOf(properties.value(QStringLiteral("size")));
        // A portal that leaves out source_type is taken to share a monitor.
        stream.sourceType = properties.value(QStringLiteral("source_type"), monitorSource).toUInt();
        if (!first)
            first = stream;
    }
    argument.endArray();
    return first;
}

} // namespace

// Subscribing in the constructor, before sources are selected, means that a session closed while
// the picker is open is noticed as well.
ScreenCastSession::ScreenCastSession(QDBusConnection bus, QString handle) : _bus(std::move(bus)), _handle(std::move(handle))
{
    _bus.connect(portalService, _handle, sessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
}

ScreenCastSession::~ScreenCastSession()
{
    _bus.disconnect(portalService, _handle, sessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    // After a Closed signal the portal has already dropped its session object, so there is nothing
    // left to close.
    if (_closed)
        return;
    // Nobody waits for the answer: the session is gone for us either way.
    _bus.send(QDBusMessage::createMethodCall(portalService, _handle, sessionInterface, QStringLiteral("Close")));
}

void ScreenCastSession::setStream(quint32 nodeId, QSize size, QString displaySurface)
{
    _nodeId = nodeId;
    _size = size;
    _displaySurface = std::move(displaySurface);
}

void ScreenCastSession::onClosed()
{
    // A repeated Closed is ignored, so revoked() goes out at most once. The flag is set before the
    // signal, so a receiver that lets go of the session does not cause a Close call to the portal.
    if (std::exchange(_closed, true))
        return;
    qCInfo(lcMedia) << "the desktop ended screen capture";
    emit revoked();
}

// Each step suspends until the portal answers, and Start may take as long as the user needs to
// pick. The caller gets a session whose stream and descriptor are both set, or an exception.
QCoro::Task<std::shared_ptr<ScreenCastSession>> openScreenCast(QDBusConnection bus)
{
    if (!bus.isConnected())
        throw PlatformError(QStringLiteral("NotSupportedError: Screen capture on Wayland needs a D-Bus session bus"));

    QCoro::Task<QVariantMap> reading = screenCastProperties(bus);
    const QVariantMap properties = co_await std::move(reading);
    // Masks out source types this code does not handle: an offer of 7 becomes 3, an offer of 4
    // becomes 0. A missing property also reads as 0 and ends in the error below.
    const uint sourceTypes = properties.value(QStringLiteral("AvailableSourceTypes")).toUInt()
                             & (monitorSource | windowSource);
    if (sourceTypes == 0)
        throw PlatformError(QStringLiteral("NotSupportedError: The desktop portal offers no screen capture"));

    QCoro::Task<QVariantMap> creating = request(bus, QStringLiteral("CreateSession"), {},
                                                {{QStringLiteral("session_handle_token"), newToken()}});
    const QVariantMap created = co_await std::move(creating);
    // A string in the interface's description, an object path in some portals.
    const QVariant handleValue = created.value(QStringLiteral("session_handle"));
    // Both forms are reduced to plain text here, so the rest of the function deals with one type.
    const QString handle = handleValue.userType() == qMetaTypeId<QDBusObjectPath>()
                               ? handleValue.value<QDBusObjectPath>().path()
                               : handleValue.toString();
    // QDBusObjectPath clears a path that breaks the D-Bus syntax, so the second test rejects
    // malformed handles as well as empty ones.
    if (handle.isEmpty() || QDBusObjectPath(handle).path().isEmpty())
        throw PlatformError(QStringLiteral("NotReadableError: The desktop portal gave no session"));
    // From here on, any failure closes the session as this goes out of scope.
    auto session = std::make_shared<ScreenCastSession>(bus, handle);
    const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(handle));

    // The portal expects an unsigned number for types. sourceTypes is a uint and is sent as one;
    // an int would travel with another D-Bus signature.
    QVariantMap selection{{QStringLiteral("types"), sourceTypes}, {QStringLiteral("multiple"), false}};
    // The cursor mode is requested only when the portal lists it; otherwise the option is left out
    // and the portal's default applies.
    if (properties.value(QStringLiteral("AvailableCursorModes")).toUInt() & embeddedCursor)
        selection.insert(QStringLiteral("cursor_mode"), embeddedCursor);
    QCoro::Task<QVariantMap> selecting = request(bus, QStringLiteral("SelectSources"), {sessionPath}, selection);
    co_await std::move(selecting);

    QCoro::Task<QVariantMap> starting = request(bus, QStringLiteral("Start"), {sessionPath, QString()}, {});
    const QVariantMap started = co_await std::move(starting);
    const std::optional<PortalStream> stream = firstStream(started.value(QStringLiteral("streams")));
    if (!stream)
        throw PlatformError(QStringLiteral("NotReadableError: The desktop portal gave no stream to capture"));
    session->setStream(stream->nodeId, stream->size,
                       stream->sourceType == windowSource ? QStringLiteral("window") : QStringLiteral("monitor"));

    // This method returns the descriptor in its own reply rather than through a Request, so it
    // bypasses request and carries no handle_token.
    QDBusPendingCall opening = bus.asyncCall(portalCall(QStringLiteral("OpenPipeWireRemote"), {sessionPath, QVariantMap()}));
    const QDBusMessage reply = co_await opening;
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw PlatformError(callFailure(QStringLiteral("OpenPipeWireRemote"), reply));
    const QDBusUnixFileDescriptor fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    if (!fd.isValid())
        throw PlatformError(QStringLiteral("NotReadableError: The desktop portal gave no PipeWire connection"));
    // QDBusUnixFileDescriptor shares one descriptor between its copies, so it stays open in the
    // session after the reply is destroyed.
    session->setPipeWire(fd);
    co_return session;
}

// Expects a session from openScreenCast, with node and descriptor set. The fragment holds the
// descriptor as a bare number, which means something only while the session is alive, hence the
// lease.
CaptureSource screenCastSource(std::shared_ptr<ScreenCastSession> session)
{
    CaptureSource source;
    source.kind = QStringLiteral("video");
    source.deviceId = QStringLiteral("screen:pipewire:%1").arg(session->nodeId());
    source.label = session->displaySurface() == QLatin1String("window") ? QStringLiteral("Window") : QStringLiteral("Screen");
    // pipewiresrc takes a copy of the descriptor. A still screen sends no new frames:
    // the keep-alive repeats the last one, so the encoder and the preview still see a
    // steady picture.
    source.description = QStringLiteral("pipewiresrc fd=%1 path=%2 keepalive-time=1000 do-timestamp=true")
                             .arg(session->pipeWireFd())
                             .arg(session->nodeId());
    source.settings = {{QStringLiteral("displaySurface"), session->displaySurface()}};
    // Moved last, because the lines above still read from the session.
    source.lease = std::move(session);
    return source;
}

} // namespace corvane::webrtc

#include "screencast_portal.moc"
