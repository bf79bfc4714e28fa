/*
 * Runs one meeting participant on the Qt event loop, driven from two sides: the service's
 * callbacks and the commands read from standard input. start() launches _join(), which hands the
 * callbacks to the service and waits for the connection, while _readCommands() cuts the input into
 * lines for _runCommand() to dispatch. Requests that take time run as coroutines, which check
 * after the wait that the object still exists and has not left before they print. _timecodes and
 * _views, keyed by peer id, link the streams that callbacks deliver to the "stats" and "view"
 * commands. Failed joins, the "leave" command and the end of input meet in _leave(), which takes
 * effect once.
 */
#include "cli/join_command.h"

#include "cli/json_lines.h"
#include "platform/async/errors.h"
#include "platform/sfu/json_fields.h"
#include "platform/sfu/ortc.h"
#include "platform/webrtc/timecode.h"
#include "services/mediasoup_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <limits>

#include <unistd.h>

namespace corvane {

namespace {

// No picture code seen yet.
constexpr std::int64_t noTimecode = std::numeric_limits<std::int64_t>::min();

} // namespace

JoinCommand::JoinCommand(MediasoupService &service, QString roomId, QString name)
    : _service(service), _roomId(std::move(roomId)), _name(std::move(name)), _input(STDIN_FILENO, QSocketNotifier::Read)
{
    // A QSocketNotifier starts out enabled, so without this a command could be read before start()
    // has begun the join.
    _input.setEnabled(false);
    QObject::connect(&_input, &QSocketNotifier::activated, this, &JoinCommand::_readCommands);
}

// _join() runs up to its first real wait before control returns here, so connecting is under way
// when the first command is read.
void JoinCommand::start()
{
    _join();
    // Input is not held back until the join finishes: a "leave" or the end of input can arrive in
    // between, and _join() checks for that when it resumes.
    _input.setEnabled(true);
}

QCoro::Task<> JoinCommand::_join()
{
    // The service can outlive this object, and with it the callbacks stored there. The pointer
    // turns null when the object is destroyed, so callbacks that touch members test it first.
    const QPointer<JoinCommand> self(this);
    ConferenceCallbacks callbacks;
    callbacks.onRemoteStream = [self](webrtc::StreamPtr stream, QString peerId, std::optional<QString> peerName,
                                      int rotation, QString kind) -> QCoro::Task<> {
        if (self && kind == QLatin1String("video")) {
            self->_watchTimecode(peerId, stream);
            self->_showVideo(peerId, stream);
        }
        // A missing name becomes JSON null rather than an absent key, so a reader finds the same
        // keys in every remoteStream event.
        printEvent(QStringLiteral("remoteStream"),
                   {{QStringLiteral("peerId"), peerId},
                    {QStringLiteral("peerName"), peerName ? QJsonValue(*peerName) : QJsonValue()},
                    {QStringLiteral("rotation"), rotation},
                    {QStringLiteral("kind"), kind}});
        co_return;
    };
    callbacks.onPeerMediaStateChanged = [](QString socketId, std::optional<QString> name, bool isMuted,
                                           bool videoEnabled, bool screenSharing, int rotation) {
        printEvent(QStringLiteral("peerMediaStateChanged"),
                   {{QStringLiteral("socketId"), socketId},
                    {QStringLiteral("name"), name ? QJsonValue(*name) : QJsonValue()},
                    {QStringLiteral("isMuted"), isMuted},
                    {QStringLiteral("videoEnabled"), videoEnabled},
                    {QStringLiteral("screenSharing"), screenSharing},
                    {QStringLiteral("rotation"), rotation}});
    };
    // The id given here is the key under which the peer's video was stored. Erasing both entries
    // ends the picture subscription and forgets the tile size, so a peer that comes back under the
    // same id is not shown until a new "view" command.
    callbacks.onPeerDisconnected = [self](QString socketId) {
        if (self) {
            self->_timecodes.erase(socketId);
            self->_views.erase(socketId);
        }
        printEvent(QStringLiteral("peerDisconnected"), {{QStringLiteral("socketId"), socketId}});
    };
    callbacks.onWhiteboardSnapshot = [](WhiteboardSnapshot snapshot) -> QCoro::Task<> {
        printEvent(QStringLiteral("whiteboardSnapshot"), {{QStringLiteral("snapshot"), snapshot.toMap()}});
        co_return;
    };
    callbacks.onWhiteboardStateChanged = [](bool isOpen) {
        printEvent(QStringLiteral("whiteboardStateChanged"), {{QStringLiteral("isOpen"), isOpen}});
    };
    callbacks.onWhiteboardStrokeChanged = [](WhiteboardStroke stroke, bool isFinal) {
        printEvent(QStringLiteral("whiteboardStrokeChanged"),
                   {{QStringLiteral("stroke"), stroke.toMap()}, {QStringLiteral("isFinal"), isFinal}});
    };
    callbacks.onWhiteboardCleared = [] { printEvent(QStringLiteral("whiteboardCleared"), {}); };
    callbacks.onWhiteboardStrokeRejected = [](QString strokeId, QString error) {
        printEvent(QStringLiteral("whiteboardStrokeRejected"),
                   {{QStringLiteral("strokeId"), strokeId}, {QStringLiteral("error"), error}});
    };
    callbacks.onSpeakingChanged = [](QString peerId, bool speaking) {
        printEvent(QStringLiteral("speaking"), {{QStringLiteral("peerId"), peerId}, {QStringLiteral("speaking"), speaking}});
    };
    callbacks.onLocalTrackEnded = [](QString source) {
        printEvent(QStringLiteral("localTrackEnded"), {{QStringLiteral("source"), source}});
    };
    callbacks.onDeviceFallback = [](QString kind, QString deviceId, QString label) {
        printEvent(QStringLiteral("deviceFallback"), {{QStringLiteral("kind"), kind},
                                                      {QStringLiteral("deviceId"), deviceId},
                                                      {QStringLiteral("label"), label}});
    };
    // Unlike the callbacks that print regardless, this one stays silent once the object is gone,
    // because the rejoined case reads the service through it.
    callbacks.onConnectionChanged = [self](ConnectionEvent event) {
        if (!self)
            return;
        switch (event.state) {
        case ConnectionEvent::Reconnecting:
            printEvent(QStringLiteral("connection"), {{QStringLiteral("state"), QStringLiteral("reconnecting")}});
            break;
        case ConnectionEvent::Rejoined:
            // The socket id is asked for at this moment rather than remembered from the first
            // join, so the event carries the id the service holds after rejoining.
            printEvent(QStringLiteral("connection"), {{QStringLiteral("state"), QStringLiteral("rejoined")},
                                                      {QStringLiteral("socketId"), self->_service.localSocketId()},
                                                      {QStringLiteral("rejoinMs"), event.rejoinMs}});
            break;
        case ConnectionEvent::Lost:
            printEvent(QStringLiteral("connection"), {{QStringLiteral("state"), QStringLiteral("lost")},
                                                      {QStringLiteral("error"), event.error},
                                                      {QStringLiteral("roomGone"), event.roomGone}});
            break;
        }
    };

    // Started before connect() is called, so joinMs covers the whole of connecting, including what
    // runs before the first wait.
    QElapsedTimer joinClock;
    joinClock.start();
    QCoro::Task<std::optional<QString>> joining = _service.connect(_roomId, _name, std::move(callbacks));
    const std::optional<QString> failure = co_await std::move(joining);
    // The wait may have ended after a "leave" or after the object was destroyed. self must be
    // tested first, since _left is itself a member. In both cases neither "joined" nor
    // "joinFailed" is printed.
    if (!self || _left)
        co_return;
    // connect() reports failure through its value: an empty optional means the join worked, a
    // filled one holds the error text. Leaving with 1 makes that the exit code of the process.
    if (failure) {
        printEvent(QStringLiteral("joinFailed"), {{QStringLiteral("error"), *failure}});
        _leave(1);
        co_return;
    }
    printEvent(QStringLiteral("joined"), {{QStringLiteral("socketId"), _service.localSocketId()},
                                          {QStringLiteral("joinMs"), static_cast<qint64>(joinClock.elapsed())}});
}

// Takes one chunk per notification, so a command may arrive in pieces. With {"cmd":"sta in one
// read and ts"} plus a newline in the next, the first call finds no newline and keeps the text in
// _pending; the second completes and runs the line.
void JoinCommand::_readCommands()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Zero is the end of input and a negative count a read error; both leave with exit code 0.
    // Text still in _pending without a closing newline is not run.
    if (count <= 0) {
        _leave(0);
        return;
    }
    _pending.append(buffer, count);
    qsizetype end;
    // _left is tested again for every line because the previous one may have been "leave": of
    // "leave" and "stats" arriving in one chunk, the second is not run.
    while (!_left && (end = _pending.indexOf('\n')) >= 0) {
        // Trimming also removes the carriage return of a CRLF line ending, and lines left empty
        // are skipped without an error.
        const QByteArray line = _pending.left(end).trimmed();
        // The line is taken out together with its newline before it runs. With "A\nB" pending, end
        // is 1, two bytes go and "B" stays for the next read.
        _pending.remove(0, end + 1);
        if (!line.isEmpty())
            _runCommand(line);
    }
}

void JoinCommand::_runCommand(const QByteArray &line)
{
    // Text that is not valid JSON gives a null document, whose object is empty; name is then empty
    // too, and the check below answers with an error that quotes the line.
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonObject command = document.object();
    const QString name = command.value(QStringLiteral("cmd")).toString();
    // Usable only within this call, as it holds name by reference. When no command name could be
    // read, "cmd" is reported as null.
    const auto reportError = [&name](const QString &error) {
        printEvent(QStringLiteral("error"), {{QStringLiteral("cmd"), name.isEmpty() ? QJsonValue() : QJsonValue(name)},
                                             {QStringLiteral("error"), error}});
    };
    if (!document.isObject() || name.isEmpty()) {
        reportError(QStringLiteral("Expected a JSON object with a \"cmd\" text, got: ") + QString::fromUtf8(line));
        return;
    }
    if (name == QLatin1String("leave")) {
        _leave(0);
    } else if (name == QLatin1String("setWhiteboardOpen")) {
        // Tested for being a real boolean because toBool() turns a missing value or the text
        // "true" into false, which would close the whiteboard instead of reporting the mistake.
        const QJsonValue isOpen = command.value(QStringLiteral("isOpen"));
        if (!isOpen.isBool())
            reportError(QStringLiteral("\"isOpen\" must be true or false."));
        else
            _runWhiteboardRequest(name, isOpen.toBool());
    } else if (name == QLatin1String("clearWhiteboard")) {
        // The false is a filler: _runWhiteboardRequest() does not use it when clearing.
        _runWhiteboardRequest(name, false);
    } else if (name == QLatin1String("stroke")) {
        // A stroke gets no "result" line. An exception from reading or sending it is reported
        // here; a missing "isFinal" counts as false.
        try {
            const WhiteboardStroke stroke = WhiteboardStroke::fromMap(command.value(QStringLiteral("stroke")).toObject());
            _service.sendWhiteboardStroke(stroke, command.value(QStringLiteral("isFinal")).toBool());
        } catch (const std::exception &error) {
            reportError(displayTextOf(error));
        }
    } else if (name == QLatin1String("camera") || name == QLatin1String("microphone") ||
               name == QLatin1String("screenShare")) {
        // As with "isOpen", a missing or non-boolean value must not pass for false, which would
        // switch the device off.
        const QJsonValue enabled = command.value(QStringLiteral("enabled"));
        if (!enabled.isBool())
            reportError(QStringLiteral("\"enabled\" must be true or false."));
        else
            _runMediaCommand(name, enabled.toBool());
    } else if (name == QLatin1String("stats")) {
        _printStats();
    } else if (name == QLatin1String("view")) {
        _setView(command);
    } else if (name == QLatin1String("devices")) {
        _printDevices();
    } else if (name == QLatin1String("device")) {
        // A missing "kind" reads as empty text and so fails the check below. An empty "deviceId"
        // passes, but a missing one does not, as it is no string.
        const QString kind = command.value(QStringLiteral("kind")).toString();
        const QJsonValue deviceId = command.value(QStringLiteral("deviceId"));
        if (kind != QLatin1String("videoinput") && kind != QLatin1String("audioinput") && kind != QLatin1String("audiooutput"))
            reportError(QStringLiteral("\"kind\" must be \"videoinput\", \"audioinput\" or \"audiooutput\"."));
        else if (!deviceId.isString())
            reportError(QStringLiteral("\"deviceId\" must be a text (empty: the default device)."));
        else
            _selectDevice(kind, deviceId.toString());
    } else {
        reportError(QStringLiteral("Unknown command."));
    }
}

// The parameters are taken by value because the coroutine outlives the caller's line: after the
// first wait, references to the caller's variables would dangle. The other command coroutines do
// the same.
QCoro::Task<> JoinCommand::_runWhiteboardRequest(QString command, bool isOpen)
{
    const QPointer<JoinCommand> self(this);
    try {
        QCoro::Task<WhiteboardSnapshot> request = command == QLatin1String("clearWhiteboard")
                                                      ? _service.clearWhiteboard()
                                                      : _service.setWhiteboardOpen(isOpen);
        const WhiteboardSnapshot snapshot = co_await std::move(request);
        // self comes before _left, which may not be read once the object is gone. After leaving,
        // late results and errors are dropped.
        if (self && !_left)
            printEvent(QStringLiteral("result"), {{QStringLiteral("cmd"), command}, {QStringLiteral("snapshot"), snapshot.toMap()}});
    } catch (const std::exception &error) {
        if (self && !_left)
            printEvent(QStringLiteral("error"), {{QStringLiteral("cmd"), command}, {QStringLiteral("error"), displayTextOf(error)}});
    }
}

// Any name other than "camera" and "microphone" means screen sharing here, so _runCommand() must
// filter the names first. For example, "screenShare" with false reaches stopScreenShare(). The
// result repeats the requested state; it is not read back from the service.
QCoro::Task<> JoinCommand::_runMediaCommand(QString command, bool enabled)
{
    const QPointer<JoinCommand> self(this);
    try {
        QCoro::Task<> switching = command == QLatin1String("camera")       ? _service.setCameraEnabled(enabled)
                                  : command == QLatin1String("microphone") ? _service.setMicrophoneEnabled(enabled)
                                  : enabled                                ? _service.startScreenShare()
                                                                           : _service.stopScreenShare();
        co_await std::move(switching);
        if (self && !_left)
            printEvent(QStringLiteral("result"), {{QStringLiteral("cmd"), command}, {QStringLiteral("enabled"), enabled}});
    } catch (const std::exception &error) {
        if (self && !_left)
            printEvent(QStringLiteral("error"), {{QStringLiteral("cmd"), command}, {QStringLiteral("error"), displayTextOf(error)}});
    }
}

void JoinCommand::_printDevices()
{
    QJsonArray devices;
    // Each device is compared with the one in use for its own kind, so an id that appears under
    // two kinds is marked only where it is really in use.
    for (const webrtc::DeviceInfo &device : _service.devices()) {
        devices.append(QJsonObject{{QStringLiteral("deviceId"), device.deviceId},
                                   {QStringLiteral("kind"), device.kind},
                                   {QStringLiteral("label"), device.label},
                                   {QStringLiteral("inUse"), _service.deviceInUse(device.kind) == device.deviceId}});
    }
    printEvent(QStringLiteral("devices"), {{QStringLiteral("devices"), devices}});
}

QCoro::Task<> JoinCommand::_selectDevice(QString kind, QString deviceId)
{
    const QPointer<JoinCommand> self(this);
    try {
        QCoro::Task<> selecting = _service.selectDevice(kind, deviceId);
        co_await std::move(selecting);
        // The id printed is the one the service now uses, not the one requested. That matters for
        // an empty request, which stands for the default device.
        if (self && !_left)
            printEvent(QStringLiteral("result"), {{QStringLiteral("cmd"), QStringLiteral("device")},
                                                  {QStringLiteral("kind"), kind},
                                                  {QStringLiteral("deviceId"), _service.deviceInUse(kind)}});
    } catch (const std::exception &error) {
        if (self && !_left)
            printEvent(QStringLiteral("error"), {{QStringLiteral("cmd"), QStringLiteral("device")}, {QStringLiteral("error"), displayTextOf(error)}});
    }
}

QCoro::Task<> JoinCommand::_printStats()
{
    const QPointer<JoinCommand> self(this);
    try {
        QCoro::Task<QJsonObject> reading = _service.mediaStats();
        const QJsonObject stats = co_await std::move(reading);
        // The producers go out as the service gave them, while the consumers gain the picture age.
        // A missing list of consumers becomes an empty array.
        if (self && !_left)
            printEvent(QStringLiteral("stats"), {{QStringLiteral("consumers"), _withTimecodes(stats.value(QStringLiteral("consumers")).toArray())},
                                                 {QStringLiteral("producers"), stats.value(QStringLiteral("producers"))}});
    } catch (const std::exception &error) {
        if (self && !_left)
            printEvent(QStringLiteral("error"), {{QStringLiteral("cmd"), QStringLiteral("stats")}, {QStringLiteral("error"), displayTextOf(error)}});
    }
}

// Called for each video stream of a peer. Without a video track or preview samples it returns
// early and leaves an existing entry as it was.
void JoinCommand::_watchTimecode(const QString &peerId, const webrtc::StreamPtr &stream)
{
    const QList<webrtc::TrackPtr> video = stream->videoTracks();
    const std::shared_ptr<webrtc::SampleFanout> pictures = video.isEmpty() ? nullptr : video.first()->previewSamples();
    if (!pictures)
        return;
    // Shared between the map entry and the sample callback, so the callback still has a valid
    // place to write if the entry is erased while a picture is being handled. The atomic lets the
    // two threads meet without a lock.
    auto latestAgeMs = std::make_shared<std::atomic<std::int64_t>>(noTimecode);
    webrtc::SampleFanout::Subscription subscription = pictures->subscribe([latestAgeMs](const webrtc::MediaSample &sample) {
        // A picture without a readable code leaves the last age in place, so the value can be
        // older than the latest picture.
        if (const std::optional<std::uint32_t> code = webrtc::timecode::read(sample.sample))
            latestAgeMs->store(webrtc::timecode::ageMs(*code));
    });
    // A second stream from the same peer replaces the old watch, and its age starts again at
    // noTimecode. Moving latestAgeMs is fine here because the callback holds its own copy.
    _timecodes.insert_or_assign(peerId, TimecodeWatch{std::move(latestAgeMs), std::move(subscription)});
}

void JoinCommand::_showVideo(const QString &peerId, const webrtc::StreamPtr &stream)
{
    const QList<webrtc::TrackPtr> video = stream->videoTracks();
    // Creates the entry for a new peer, or finds a size that an earlier "view" command left there,
    // which is then applied to the new track.
    View &view = _views[peerId];
    // Held weakly, so remembering the track for later "view" commands does not keep it alive.
    view.track = video.isEmpty() ? nullptr : video.first();
    if (!video.isEmpty() && !view.size.isEmpty())
        video.first()->setViewSize(this, view.size);
}

// {"cmd":"view","peerId","width","height"}: as a tile of that many pixels would show
// the peer's video; 0 by 0 shows it nowhere.
void JoinCommand::_setView(const QJsonObject &command)
{
    QString peerId;
    QSize size;
    // Both sides are read and range-checked before anything is stored, so a bad command leaves the
    // peer's current view unchanged.
    try {
        const sfu::JsonFields fields(command, QStringLiteral("view"));
        peerId = fields.token(QStringLiteral("peerId"));
        size = QSize(int(fields.integer(QStringLiteral("width"), 0, sfu::ortc::largestPictureSide)),
                     int(fields.integer(QStringLiteral("height"), 0, sfu::ortc::largestPictureSide)));
    } catch (const std::exception &error) {
        printEvent(QStringLiteral("error"),
                   {{QStringLiteral("cmd"), QStringLiteral("view")}, {QStringLiteral("error"), displayTextOf(error)}});
        return;
    }
    View &view = _views[peerId];
    // QSize counts as empty when either side is 0, so 320 by 0 hides the video just as 0 by 0
    // does, while 320 by 180 is kept.
    view.size = size.isEmpty() ? QSize() : size;
    // The peer may have no track yet, or its track may be gone. The size stays stored either way,
    // and _showVideo() applies it when a stream arrives.
    if (const webrtc::TrackPtr track = view.track.lock()) {
        if (view.size.isEmpty())
            track->forgetView(this);
        else
            track->setViewSize(this, view.size);
    }
    printEvent(QStringLiteral("result"), {{QStringLiteral("cmd"), QStringLiteral("view")}, {QStringLiteral("peerId"), peerId}});
}

// Works on its own copy of the array and adds "timecodeLatencyMs" to video consumers; others pass
// unchanged. A stored age of 120 gives 120, while a peer without a watch or without a decoded code
// gives null.
QJsonArray JoinCommand::_withTimecodes(QJsonArray consumers) const
{
    for (QJsonValueRef entry : consumers) {
        QJsonObject consumer = entry.toObject();
        if (consumer.value(QStringLiteral("kind")).toString() != QLatin1String("video"))
            continue;
        const auto watch = _timecodes.find(consumer.value(QStringLiteral("peerId")).toString());
        const std::int64_t ageMs = watch == _timecodes.end() ? noTimecode : watch->second.latestAgeMs->load();
        consumer.insert(QStringLiteral("timecodeLatencyMs"), ageMs == noTimecode ? QJsonValue() : QJsonValue(qint64(ageMs)));
        // toObject() returned a copy, so the changed object has to be written back through the
        // reference into the array.
        entry = consumer;
    }
    return consumers;
}

// The first call decides the exit code; later ones, such as the end of input after a "leave", do
// nothing.
void JoinCommand::_leave(int exitCode)
{
    if (_left)
        return;
    // Set before disconnecting, so that a coroutine resumed by the disconnect already sees it and
    // prints nothing.
    _left = true;
    _input.setEnabled(false);
    _service.disconnect();
    // This asks the event loop to return and comes back at once, so the callers still run to their
    // end.
    QCoreApplication::exit(exitCode);
}

} // namespace corvane
