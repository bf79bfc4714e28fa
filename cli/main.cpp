// corvane-cli: the command-line companion. Each command prints one JSON line on
// success; a failure prints its text on standard error and exits with 1.
#include "app/settings.h"
#include "cli/join_command.h"
#include "cli/json_lines.h"
#include "platform/async/console.h"
#include "platform/async/errors.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/peer_connection.h"
#include "services/mediasoup_service.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

using namespace corvane;

// Differs from the 1 of a failed command, so a calling script can tell wrong arguments from a
// failed request.
constexpr int usageExitCode = 2;

const char usage[] = "usage: corvane-cli create-room\n"
                     "       corvane-cli get-room ROOM_ID\n"
                     "       corvane-cli join --room ROOM_ID --name NAME [--fake-media] [--send-only]\n"
                     "join reports events as JSON lines on standard output and reads commands\n"
                     "({\"cmd\": ...}) as JSON lines from standard input; diagnostics go to standard error.\n"
                     "--fake-media captures the test camera and microphone (as CORVANE_FAKE_MEDIA=1 does).\n"
                     "--send-only publishes camera and microphone but receives nobody's media (a light load peer).\n"
                     "The signal server origin comes from CORVANE_SIGNAL_ORIGIN.\n";

// Keys in the order people read them: the id first.
QByteArray roomJson(const MeetingRoom &room)
{
    // Put together by hand because QJsonObject sorts its keys and would place createdAt first. The
    // id is still escaped by Qt: it is written as the array ["abc"], and cutting one character
    // from each end leaves "abc" with its quotes. Both times are milliseconds since the epoch.
    return QByteArrayLiteral("{\"roomId\":") +
           QJsonDocument(QJsonArray{room.roomId()}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
           ",\"createdAt\":" + QByteArray::number(room.createdAt().toMSecsSinceEpoch()) +
           ",\"expiresAt\":" + QByteArray::number(room.expiresAt().toMSecsSinceEpoch()) + '}';
}

struct JoinArguments {
    QString roomId;
    QString name;
    bool fakeMedia = false;
    bool sendOnly = false;
};

// join --room ID --name NAME [--fake-media] [--send-only], in any order.
std::optional<JoinArguments> parseJoinArguments(const QStringList &arguments)
{
    if (arguments.isEmpty() || arguments[0] != QLatin1String("join"))
        return std::nullopt;
    JoinArguments join;
    // A value is consumed by the extra ++i. In "join --room R --name N", i is 1 at --room and
    // takes R at 2, then 3 at --name and takes N at 4. A repeated option overwrites the earlier
    // value.
    for (int i = 1; i < arguments.size(); ++i) {
        // An option at the very end has no value, so it falls through to the last branch and the
        // whole command line is rejected.
        const bool hasValue = i + 1 < arguments.size();
        if (arguments[i] == QLatin1String("--room") && hasValue)
            join.roomId = arguments[++i];
        else if (arguments[i] == QLatin1String("--name") && hasValue)
            join.name = arguments[++i];
        else if (arguments[i] == QLatin1String("--fake-media"))
            join.fakeMedia = true;
        else if (arguments[i] == QLatin1String("--send-only"))
            join.sendOnly = true;
        else
            return std::nullopt;
    }
    // Catches options that were left out as well as those given an empty text.
    if (join.roomId.isEmpty() || join.name.isEmpty())
        return std::nullopt;
    return join;
}

// Relies on main() having checked the arguments: arguments[1] exists because anything but
// "create-room" gets here as "get-room" with its id.
QCoro::Task<int> runRoomCommand(MediasoupService &service, QStringList arguments)
{
    try {
        QCoro::Task<MeetingRoom> request =
            arguments[0] == QLatin1String("create-room") ? service.createRoom() : service.getRoom(arguments[1]);
        const MeetingRoom room = co_await std::move(request);
        printLine(stdout, roomJson(room));
        co_return 0;
    } catch (const std::exception &error) {
        printLine(stderr, withoutStatePrefix(displayTextOf(error)).toUtf8());
    }
    co_return 1;
}

// Carries the coroutine's result to the event loop, which ends with it as the exit code. The
// service is held by reference and must live until then.
QCoro::Task<> runAndExit(MediasoupService &service, QStringList arguments)
{
    const int exitCode = co_await runRoomCommand(service, std::move(arguments));
    QCoreApplication::exit(exitCode);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Both names decide where QSettings looks, so they must be set before the settings are opened
    // below.
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));

    const QStringList arguments = application.arguments().mid(1);
    const bool createRoom = arguments.size() == 1 && arguments[0] == QLatin1String("create-room");
    const bool getRoom = arguments.size() == 2 && arguments[0] == QLatin1String("get-room");
    const std::optional<JoinArguments> join = parseJoinArguments(arguments);
    if (!createRoom && !getRoom && !join) {
        std::fputs(usage, stderr);
        return usageExitCode;
    }

    // Made while the camera opens and signalling goes on, before anything else: it
    // is the longest single step of a join.
    if (join)
        webrtc::PeerConnection::prepareCertificate();
    // Standard output carries the JSON lines; diagnostics go beside them.
    setConsoleStream(stderr);
    const QSettings settings;
    // The flag takes precedence over what readFakeMedia() returns. Declared before the service,
    // which is given its address, so that it is destroyed after it.
    webrtc::MediaDevices mediaDevices(join && join->fakeMedia ? webrtc::FakeMedia::Working : readFakeMedia());
    MediasoupService service(readSignalServerConfig(settings), &mediaDevices);
    service.setDeviceChoice(readDeviceChoice(settings));
    service.setVideoSize(readVideoSize(settings));
    if (join) {
        service.setSendOnly(join->sendOnly);
        // Declared after the service it refers to, so it is destroyed first.
        JoinCommand participant(service, join->roomId, join->name);
        // Started from inside the event loop, because QCoreApplication::exit() has no effect
        // before exec() runs and a join that fails at once would otherwise leave the process
        // waiting.
        QTimer::singleShot(0, &participant, &JoinCommand::start);
        const int exitCode = QCoreApplication::exec();
        // A quick leave can get here while the certificate begun above is still being made, so it
        // is waited for before the process ends.
        webrtc::PeerConnection::waitForCertificate();
        return exitCode;
    }
    // The arguments are copied into the callback, while the service is captured by reference and
    // stays alive until exec() returns.
    QTimer::singleShot(0, &application, [&service, arguments] { runAndExit(service, arguments); });
    return QCoreApplication::exec();
}
