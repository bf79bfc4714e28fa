// corvane-cli: the command-line companion. Each command prints one JSON line on
// success; a failure prints its text on standard error and exits with 1.
#include "app/settings.h"
#include "platform/async/errors.h"
#include "services/mediasoup_service.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTimer>

#include <cstdio>

namespace {

using namespace corvane;

constexpr int usageExitCode = 2;

const char usage[] = "usage: corvane-cli create-room\n"
                     "       corvane-cli get-room ROOM_ID\n"
                     "The signal server origin comes from CORVANE_SIGNAL_ORIGIN.\n";

void printLine(FILE *stream, const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Keys in the order people read them: the id first.
QByteArray roomJson(const MeetingRoom &room)
{
    return QByteArrayLiteral("{\"roomId\":") +
           QJsonDocument(QJsonArray{room.roomId()}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
           ",\"createdAt\":" + QByteArray::number(room.createdAt().toMSecsSinceEpoch()) +
           ",\"expiresAt\":" + QByteArray::number(room.expiresAt().toMSecsSinceEpoch()) + '}';
}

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

QCoro::Task<> runAndExit(MediasoupService &service, QStringList arguments)
{
    const int exitCode = co_await runRoomCommand(service, std::move(arguments));
    QCoreApplication::exit(exitCode);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));

    const QStringList arguments = application.arguments().mid(1);
    const bool createRoom = arguments.size() == 1 && arguments[0] == QLatin1String("create-room");
    const bool getRoom = arguments.size() == 2 && arguments[0] == QLatin1String("get-room");
    if (!createRoom && !getRoom) {
        std::fputs(usage, stderr);
        return usageExitCode;
    }

    const QSettings settings;
    MediasoupService service(readSignalServerConfig(settings));
    QTimer::singleShot(0, &application, [&service, arguments] { runAndExit(service, arguments); });
    return QCoreApplication::exec();
}
