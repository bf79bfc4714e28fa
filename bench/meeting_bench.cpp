// The meeting screen in the real application window with remote 720p30 peers, and
// what it costs over the measured window: the process's CPU (percent of one core, also
// split by what its threads do) and memory (VmRSS, VmHWM), the frames the window
// swapped per second, the frames decoded from each peer, the pictures each remote
// tile's sink was handed and those its own camera sent per second, whether every participant's renderer and sink
// outlived the meeting clock's once-a-second rebuilds, and what the property
// evaluation of one such rebuild costs.
//
//   corvane-meeting-bench [--seconds S] [--peers N]
//
// The application runs in this process, as the UI tests load it (CompositionRoot and
// Main.qml, a window of 1280x820), so /proc/self is the app, with its own test camera
// and microphone. The peers are `corvane-cli join --send-only` processes with
// CORVANE_FAKE_MEDIA=replay, at the lowest priority once joined: they publish the test
// microphone and a 720p30 VP8 loop of the test camera encoded once ahead, and decode
// nobody. Nine live 720p encoders alone would need more than two cores, so peers that
// encoded would measure the machine rather than the app; these cost a few percent of
// a core each. Needs CORVANE_FAKE_MEDIA=1, CORVANE_SIGNAL_ORIGIN naming a running
// signal server, and a display (bench/meeting.sh provides all three). Prints one line per figure on
// standard output; the application's diagnostics go to standard error.

#include "bench_support.h"

#include "app/composition_root.h"
#include "app/graphics_backend.h"
#include "app/meeting_screen.h"
#include "platform/async/console.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoSink>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvane;

namespace {

constexpr int startLimitMs = 60000;
constexpr int joinLimitMs = 60000;
// From the first peer's start until every remote tile shows pictures.
constexpr int picturesLimitMs = 180000;
constexpr int settleMs = 2000;
constexpr int rebuildEmissions = 2000;
constexpr int peerNiceness = 19;
constexpr int statsLimitMs = 10000;

// A headless participant sending the replayed test camera (720p30) and the microphone;
// or, live, one that encodes the test camera as it goes and decodes everyone, as
// another person's machine would.
class Peer {
public:
    enum class State { Joining, Joined, Failed };

    Peer(const QString &roomId, const QString &name, bool live) : _name(name), _live(live)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANE_FAKE_MEDIA"), live ? QStringLiteral("1") : QStringLiteral("replay"));
        _process.setProcessEnvironment(environment);
        _process.setStandardErrorFile(QProcess::nullDevice());
        QStringList arguments{QStringLiteral("join"), QStringLiteral("--room"), roomId, QStringLiteral("--name"), name};
        if (!live)
            arguments.append(QStringLiteral("--send-only"));
        _process.start(QStringLiteral(CORVANE_CLI), arguments);
    }
    ~Peer()
    {
        _process.kill();
        _process.waitForFinished();
    }

    const QString &name() const { return _name; }
    const QString &error() const { return _error; }
    QString statPath() const { return QStringLiteral("/proc/%1/stat").arg(_process.processId()); }

    State poll()
    {
        while (_state == State::Joining && _process.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(_process.readLine()).object();
            const QString event = line.value(QStringLiteral("event")).toString();
            if (event == QLatin1String("joined")) {
                _state = State::Joined;
                // Live peers compete with the app as other machines' cores would not,
                // but they decode the app and each other alike.
                if (!_live)
                    _yieldToTheApp();
            } else if (event == QLatin1String("joinFailed")) {
                _state = State::Failed;
                _error = line.value(QStringLiteral("error")).toString();
            }
        }
        if (_state == State::Joining && _process.state() == QProcess::NotRunning) {
            _state = State::Failed;
            _error = QStringLiteral("exited before joining");
        }
        return _state;
    }

    // Frames decoded so far of each participant's video, by socket id; empty when the
    // peer does not answer in time.
    QHash<QString, qint64> decodedByPeer()
    {
        _process.write(R"({"cmd":"stats"})" "\n");
        QHash<QString, qint64> decoded;
        bench::runUntil(
            [&] {
                while (_process.canReadLine()) {
                    const QJsonObject line = QJsonDocument::fromJson(_process.readLine()).object();
                    if (line.value(QStringLiteral("event")) != QLatin1String("stats"))
                        continue;
                    for (const QJsonValue &consumer : line.value(QStringLiteral("consumers")).toArray()) {
                        if (consumer[QStringLiteral("kind")] == QLatin1String("video"))
                            decoded.insert(consumer[QStringLiteral("peerId")].toString(),
                                           consumer[QStringLiteral("framesDecoded")].toInteger());
                    }
                    return true;
                }
                return false;
            },
            statsLimitMs);
        return decoded;
    }

    // Ends the input, which leaves the meeting; `waitUntilGone` then waits for the exit.
    void leave() { _process.closeWriteChannel(); }
    void waitUntilGone()
    {
        if (!_process.waitForFinished(10000))
            _process.kill();
        _process.waitForFinished();
    }

private:
    // The peers stand in for other people's machines: on this one the app being
    // measured comes first, and what the peers then cannot send shows as fewer
    // pictures in the tiles. Only once joined: a starved join runs out of time.
    void _yieldToTheApp()
    {
        // Niceness belongs to each thread; threads started later inherit it.
        const QString tasks = QStringLiteral("/proc/%1/task").arg(_process.processId());
        for (const QString &thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            setpriority(PRIO_PROCESS, id_t(thread.toUInt()), peerNiceness);
    }

    QString _name;
    bool _live;
    QProcess _process;
    State _state = State::Joining;
    QString _error;
};

// What the app's threads do, told by the beginnings of their names (the first match
// wins); the rest counts as other work (queues between elements, helpers).
const std::vector<std::pair<const char *, QStringList>> threadRoles{
    // With the software adaptation the window draws on the main thread, counted there.
    {"drawing the window", {QStringLiteral("llvmpipe"), QStringLiteral("QSGRenderThread")}},
    {"receiving media (depacketising, decoding)", {QStringLiteral("rtpjitterbuffer"), QStringLiteral("mixer")}},
    {"own camera and microphone (capture, encoding)",
     {QStringLiteral("videotestsrc"), QStringLiteral("audiotestsrc"), QStringLiteral("source:src")}},
    {"network (ICE, DTLS, RTCP)",
     {QStringLiteral("nicesrc"), QStringLiteral("webrtc"), QStringLiteral("dtls"), QStringLiteral("rtpsession")}},
    {"main thread (QML, signalling)", {QStringLiteral("main")}},
};

// Percent of one core per role over `wall` seconds, from two readings of the threads.
std::vector<std::pair<QString, double>> cpuByRole(const QHash<QString, double> &before,
                                                  const QHash<QString, double> &after, double wall)
{
    std::vector<std::pair<QString, double>> roles;
    for (const auto &[role, prefixes] : threadRoles)
        roles.emplace_back(QString::fromLatin1(role), 0.0);
    roles.emplace_back(QStringLiteral("other"), 0.0);
    for (auto thread = after.cbegin(); thread != after.cend(); ++thread) {
        // A thread that started during the window used all its time within it.
        const double used = std::max(0.0, thread.value() - before.value(thread.key())) / wall * 100.0;
        std::size_t role = 0;
        while (role < threadRoles.size()
               && std::none_of(threadRoles[role].second.begin(), threadRoles[role].second.end(),
                               [&thread](const QString &prefix) { return thread.key().startsWith(prefix); }))
            ++role;
        roles[role].second += used;
    }
    return roles;
}

QString createRoom()
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral(CORVANE_CLI), {QStringLiteral("create-room")});
    process.waitForFinished(30000);
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object().value(QStringLiteral("roomId")).toString();
}

QList<Participant *> remoteEntries(const MeetingScreenState &meeting)
{
    return meeting.participants()->entries().mid(1);
}

// What draws one remote participant's tile.
struct Drawing {
    QPointer<Participant> participant;
    QPointer<webrtc::VideoRenderer> renderer;
    QPointer<QVideoSink> sink;
};

std::vector<Drawing> drawings(const MeetingScreenState &meeting)
{
    std::vector<Drawing> found;
    for (Participant *participant : remoteEntries(meeting)) {
        webrtc::VideoRenderer *renderer = participant->renderer();
        found.push_back({participant, renderer, renderer ? renderer->videoSink() : nullptr});
    }
    return found;
}

// Every participant of `before` still there is drawn by the same, still living
// renderer into the same sink. (Someone who left took their renderer along.)
bool drawnAlike(const std::vector<Drawing> &before, const std::vector<Drawing> &after)
{
    return std::all_of(before.begin(), before.end(), [&after](const Drawing &earlier) {
        const auto later = std::find_if(after.begin(), after.end(), [&earlier](const Drawing &drawing) {
            return earlier.participant && drawing.participant == earlier.participant;
        });
        return later == after.end() ||
               (earlier.renderer && earlier.sink && later->renderer == earlier.renderer && later->sink == earlier.sink);
    });
}

int tilesShowingPictures(const MeetingScreenState &meeting)
{
    const QList<Participant *> remote = remoteEntries(meeting);
    return int(std::count_if(remote.begin(), remote.end(), [](Participant *participant) {
        return participant->renderer() && participant->renderer()->frameWidth() > 0;
    }));
}

// Counts the pictures handed to one renderer's sink, following the renderer to a new
// sink should its tile give it one.
class PictureCount : public QObject {
public:
    explicit PictureCount(webrtc::VideoRenderer &renderer) : _renderer(&renderer)
    {
        connect(&renderer, &webrtc::VideoRenderer::videoSinkChanged, this, &PictureCount::_follow);
        _follow();
    }
    ~PictureCount() override { disconnect(_counting); }

    int take() { return _pictures.exchange(0); }

private:
    void _follow()
    {
        disconnect(_counting);
        if (QVideoSink *sink = _renderer ? _renderer->videoSink() : nullptr) {
            // Direct: the sink may be handed its pictures on another thread.
            _counting = connect(sink, &QVideoSink::videoFrameChanged, sink, [this] { ++_pictures; },
                                Qt::DirectConnection);
        }
    }

    QPointer<webrtc::VideoRenderer> _renderer;
    QMetaObject::Connection _counting;
    std::atomic<int> _pictures{0};
};

struct MediaCounts {
    bool done = false;
    // Per peer id, for each remote video consumer.
    QHash<QString, qint64> decodedByPeer;
    // How many remote videos are decoded at each picture size ("426x240"): the layer
    // of their senders' simulcast that the tiles asked for.
    QMap<QString, int> decodedSizes;
    // Of the own camera: what the others can decode of it at most.
    qint64 cameraFramesSent = 0;
};

QCoro::Task<> readMediaCounts(QPointer<MediasoupService> service, std::shared_ptr<MediaCounts> result)
{
    try {
        QCoro::Task<QJsonObject> reading = service->mediaStats();
        const QJsonObject stats = co_await std::move(reading);
        for (const QJsonValue &consumer : stats.value(QStringLiteral("consumers")).toArray()) {
            if (consumer[QStringLiteral("kind")] != QLatin1String("video"))
                continue;
            result->decodedByPeer.insert(consumer[QStringLiteral("peerId")].toString(),
                                         consumer[QStringLiteral("framesDecoded")].toInteger());
            ++result->decodedSizes[QStringLiteral("%1x%2")
                                       .arg(consumer[QStringLiteral("width")].toInt())
                                       .arg(consumer[QStringLiteral("height")].toInt())];
        }
        for (const QJsonValue &producer : stats.value(QStringLiteral("producers")).toArray()) {
            if (producer[QStringLiteral("source")] == QLatin1String("webcam"))
                result->cameraFramesSent = producer[QStringLiteral("framesSent")].toInteger();
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "no decoder statistics: %s\n", error.what());
    }
    result->done = true;
}

// Frames the app has decoded so far from each remote peer's video, and sent of its own.
MediaCounts mediaCounts(MediasoupService *service)
{
    if (!service)
        return {};
    auto result = std::make_shared<MediaCounts>();
    QCoro::Task<> reading = readMediaCounts(service, result);
    bench::runUntil([&result] { return result->done; }, statsLimitMs);
    return *result;
}

double minimum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double value : values)
        sum += value;
    return values.empty() ? 0 : sum / double(values.size());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("seconds"), QStringLiteral("measured time"), QStringLiteral("s"), QStringLiteral("20")});
    options.addOption({QStringLiteral("peers"), QStringLiteral("remote participants"), QStringLiteral("n"), QStringLiteral("9")});
    options.addOption({QStringLiteral("live-peers"),
                       QStringLiteral("peers encode the test camera live and decode everyone, at normal priority")});
    options.process(application);
    const bool livePeers = options.isSet(QStringLiteral("live-peers"));
    const int seconds = std::max(1, options.value(QStringLiteral("seconds")).toInt());
    const int peerCount = std::max(1, options.value(QStringLiteral("peers")).toInt());
    // Standard output carries the figures.
    setConsoleStream(stderr);

    // As the application itself starts: the backend that suits this machine.
    chooseGraphicsBackend();
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    auto root = std::make_unique<CompositionRoot>(settings, QStringLiteral(":/assets/translations"),
                                                  QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')),
                                                  QLocale(QStringLiteral("en_US")));
    auto engine = std::make_unique<QQmlApplicationEngine>();
    root->provideTo(*engine);
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")));
    auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
    if (!window) {
        std::fprintf(stderr, "the application window could not be made\n");
        return 1;
    }
    window->resize(1280, 820);
    window->show();

    const QString roomId = createRoom();
    if (roomId.isEmpty()) {
        std::fprintf(stderr, "no room could be created at %s\n", qPrintable(qEnvironmentVariable("CORVANE_SIGNAL_ORIGIN")));
        return 1;
    }
    root->myApp.openMeeting(roomId, QStringLiteral("Ada Lovelace"), root->services.create());
    QPointer<MeetingScreenState> meeting;
    const bool started = bench::runUntil(
        [&] {
            meeting = window->findChild<MeetingScreenState *>();
            return meeting && meeting->localRenderer()->frameWidth() > 0;
        },
        startLimitMs);
    if (!started) {
        std::fprintf(stderr, "the meeting did not start showing the own camera\n");
        return 1;
    }

    // One after another: a join that waits for others' is slower, not failed.
    QElapsedTimer sinceFirstPeer;
    sinceFirstPeer.start();
    std::vector<std::unique_ptr<Peer>> peers;
    QStringList failures;
    for (int i = 1; i <= peerCount; ++i) {
        auto peer = std::make_unique<Peer>(roomId, QStringLiteral("Peer %1").arg(i), livePeers);
        bench::runUntil([&peer] { return peer->poll() != Peer::State::Joining; }, joinLimitMs);
        if (peer->poll() != Peer::State::Joined)
            failures.append(peer->name() + QStringLiteral(": ") +
                            (peer->error().isEmpty() ? QStringLiteral("no answer in time") : peer->error()));
        peers.push_back(std::move(peer));
    }
    const int joined = peerCount - int(failures.size());
    const double joiningSeconds = double(sinceFirstPeer.elapsed()) / 1000.0;
    const bool allShowing = bench::runUntil(
        [&] {
            return meeting && meeting->participants()->count() == peerCount + 1 &&
                   tilesShowingPictures(*meeting) == peerCount;
        },
        std::max(0, picturesLimitMs - int(sinceFirstPeer.elapsed())));
    if (!meeting) {
        std::fprintf(stderr, "the meeting screen went away\n");
        return 1;
    }
    const double waitedSeconds = double(sinceFirstPeer.elapsed()) / 1000.0;
    const int showing = tilesShowingPictures(*meeting);
    const int rosterCount = meeting->participants()->count();
    bench::runFor(settleMs);

    // The measured window.
    const std::vector<Drawing> before = drawings(*meeting);
    std::vector<std::unique_ptr<PictureCount>> pictureCounts;
    for (const Drawing &drawing : before) {
        if (drawing.renderer)
            pictureCounts.push_back(std::make_unique<PictureCount>(*drawing.renderer));
    }
    std::atomic<int> swaps{0};
    // Direct: a threaded render loop swaps on its own thread.
    const QMetaObject::Connection swapping =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swaps] { ++swaps; }, Qt::DirectConnection);
    std::vector<double> peerCpuBefore;
    for (const auto &peer : peers)
        peerCpuBefore.push_back(bench::cpuSeconds(peer->statPath()));
    const MediaCounts countsBefore = mediaCounts(meeting->service());
    std::vector<QHash<QString, qint64>> peersDecodedBefore;
    if (livePeers) {
        for (const auto &peer : peers)
            peersDecodedBefore.push_back(peer->decodedByPeer());
    }
    // Between the two readings of the decoders, which may take a moment each.
    QElapsedTimer decodeClock;
    decodeClock.start();
    for (const auto &count : pictureCounts)
        count->take();
    swaps = 0;
    const double cpuBefore = bench::cpuSeconds();
    const QHash<QString, double> threadsBefore = bench::threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    bench::runFor(seconds * 1000);
    const double wall = double(clock.elapsed()) / 1000.0;
    const double cpu = (bench::cpuSeconds() - cpuBefore) / wall * 100.0;
    const auto roles = cpuByRole(threadsBefore, bench::threadCpuSeconds(), wall);
    const int frames = swaps;
    std::vector<double> tileRates;
    for (const auto &count : pictureCounts)
        tileRates.push_back(count->take() / wall);
    const MediaCounts countsAfter = mediaCounts(meeting ? meeting->service() : nullptr);
    const double decodeWall = double(decodeClock.elapsed()) / 1000.0;
    std::vector<double> decodeRates;
    for (auto peer = countsBefore.decodedByPeer.cbegin(); peer != countsBefore.decodedByPeer.cend(); ++peer) {
        if (countsAfter.decodedByPeer.contains(peer.key()))
            decodeRates.push_back(double(countsAfter.decodedByPeer.value(peer.key()) - peer.value()) / decodeWall);
    }
    const double cameraSentRate = double(countsAfter.cameraFramesSent - countsBefore.cameraFramesSent) / decodeWall;
    // What the live peers decoded of the app's camera, and of one another's.
    std::vector<double> ourCameraDecodedRates, theirCamerasDecodedRates;
    const QString ourId = meeting ? meeting->service()->localSocketId() : QString();
    for (std::size_t i = 0; i < peersDecodedBefore.size(); ++i) {
        const QHash<QString, qint64> decodedAfter = peers[i]->decodedByPeer();
        for (auto camera = peersDecodedBefore[i].cbegin(); camera != peersDecodedBefore[i].cend(); ++camera) {
            if (decodedAfter.contains(camera.key()))
                (camera.key() == ourId ? ourCameraDecodedRates : theirCamerasDecodedRates)
                    .push_back(double(decodedAfter.value(camera.key()) - camera.value()) / decodeWall);
        }
    }
    double peersCpu = 0;
    for (std::size_t i = 0; i < peers.size(); ++i)
        peersCpu += (bench::cpuSeconds(peers[i]->statPath()) - peerCpuBefore[i]) / wall * 100.0;
    const qint64 rssKib = bench::statusKibibytes("VmRSS");
    const qint64 hwmKib = bench::statusKibibytes("VmHWM");
    const double load = bench::loadAverage();
    QObject::disconnect(swapping);
    pictureCounts.clear();
    const std::vector<Drawing> after = meeting ? drawings(*meeting) : std::vector<Drawing>();
    const bool kept = meeting && drawnAlike(before, after);
    const bool rosterChanged = !meeting || !std::equal(before.begin(), before.end(), after.begin(), after.end(),
                                                       [](const Drawing &a, const Drawing &b) {
                                                           return a.participant == b.participant;
                                                       });

    // The clock tick's rebuild, alone: every binding on the elapsed time evaluated
    // again, synchronously. Its CPU time on this thread is its cost; the wall time also
    // holds whatever preempted it.
    double rebuildCpuMicroseconds = 0;
    double rebuildWallMicroseconds = 0;
    if (meeting) {
        for (int i = 0; i < rebuildEmissions / 10; ++i)
            QMetaObject::invokeMethod(meeting, "elapsedChanged");
        QElapsedTimer rebuildClock;
        rebuildClock.start();
        const qint64 cpuStart = bench::threadCpuNanoseconds();
        for (int i = 0; i < rebuildEmissions; ++i)
            QMetaObject::invokeMethod(meeting, "elapsedChanged");
        rebuildCpuMicroseconds = double(bench::threadCpuNanoseconds() - cpuStart) / 1000.0 / rebuildEmissions;
        rebuildWallMicroseconds = double(rebuildClock.nsecsElapsed()) / 1000.0 / rebuildEmissions;
    }
    std::printf("meeting of %d remote peers (%s) in a %dx%d window drawn by Qt Quick's %s backend, measured over %.1f s\n",
                peerCount,
                livePeers ? "720p30 test camera encoded live and microphone, decoding everyone"
                          : "720p30 replayed test camera and microphone, send-only",
                window->width(), window->height(), bench::graphicsApiName(*window), wall);
    std::printf("peers joined: %d of %d%s%s\n", joined, peerCount, failures.isEmpty() ? "" : "; ",
                qPrintable(failures.join(QStringLiteral("; "))));
    std::printf("remote tiles showing pictures: %d of %d, roster %d of %d (%.1f s after the first peer started, %.1f s"
                " after the last one joined%s)\n",
                showing, peerCount, rosterCount, peerCount + 1, waitedSeconds, waitedSeconds - joiningSeconds,
                allShowing ? "" : ", time limit reached");
    std::printf("app CPU: %.1f %% of one core\n", cpu);
    for (const auto &[role, percent] : roles)
        std::printf("  %s: %.1f %%\n", qPrintable(role), percent);
    std::printf("app memory: VmRSS %.1f MiB, VmHWM %.1f MiB\n", double(rssKib) / 1024.0, double(hwmKib) / 1024.0);
    std::printf("window: %.1f frames/s\n", frames / wall);
    QStringList sizes;
    for (auto size = countsAfter.decodedSizes.cbegin(); size != countsAfter.decodedSizes.cend(); ++size)
        sizes.append(QStringLiteral("%1 at %2").arg(size.value()).arg(size.key()));
    std::printf("remote video decoded: slowest %.1f/s, mean %.1f/s (%zu peers: %s)\n", minimum(decodeRates),
                mean(decodeRates), decodeRates.size(), qPrintable(sizes.join(QStringLiteral(", "))));
    std::printf("own camera sent: %.1f pictures/s (encoded and handed to the network: what the others can decode)\n",
                cameraSentRate);
    if (livePeers) {
        std::printf("the peers decoded our camera: slowest %.1f/s, mean %.1f/s; one another's: slowest %.1f/s,"
                    " mean %.1f/s\n",
                    minimum(ourCameraDecodedRates), mean(ourCameraDecodedRates), minimum(theirCamerasDecodedRates),
                    mean(theirCamerasDecodedRates));
    }
    std::printf("remote tile pictures: slowest %.1f/s, mean %.1f/s (%zu renderers' sinks)\n", minimum(tileRates),
                mean(tileRates), tileRates.size());
    std::printf("renderers kept: %s%s\n", kept ? "yes" : "no",
                rosterChanged ? " (the roster changed during the window: compared who stayed)" : "");
    std::printf("once-a-second rebuild (elapsedChanged, property evaluation): %.2f µs CPU, %.2f µs wall (mean of %d)\n",
                rebuildCpuMicroseconds, rebuildWallMicroseconds, rebuildEmissions);
    std::printf("machine: %d cores, peers' CPU %.1f %% of one core together (niceness %d),"
                " load average %.1f at the end\n",
                QThread::idealThreadCount(), peersCpu, livePeers ? 0 : peerNiceness, load);
    std::fflush(stdout);

    for (const auto &peer : peers)
        peer->leave();
    for (const auto &peer : peers)
        peer->waitUntilGone();
    engine.reset();
    root.reset();
    return allShowing && joined == peerCount ? 0 : 1;
}
