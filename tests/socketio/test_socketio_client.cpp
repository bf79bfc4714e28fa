/*
 * Drives the Socket.IO client against a server running in a Node child process and checks what an
 * application sees: signals, events, acknowledgements and errors. One server is started before the
 * first case and shared; cases that kill or freeze a server start their own. A case typically
 * builds options from a port, attaches signal spies before open(), and then sends events through
 * ask(), whose result arrives() waits for while the event loop runs. Where something must not
 * happen, a later echo or a second reconnecting socket shows that enough has passed.
 */
#include "platform/socketio/socket.h"
#include "support/free_port.h"
#include "support/node_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace corvane::socketio {

namespace {

// The Node fixture (fixture/socketio_fixture.mjs): a real socket.io server, and the
// ports it serves on.
class SocketIoFixture {
public:
    // Just keeps the arguments. The process starts in start(), which can be called again after
    // stop() and then uses the same arguments.
    explicit SocketIoFixture(QStringList arguments = {}) : _arguments(std::move(arguments)) {}

    // Starts it, on `port` when given (to come back where clients expect it).
    bool start(quint16 port = 0)
    {
        // Works on a copy so that a port given for one start does not stay in _arguments for the
        // next.
        QStringList arguments = _arguments;
        if (port != 0)
            arguments += {QStringLiteral("--port"), QString::number(port)};
        if (!_server.start(QStringLiteral(CORVANE_SOCKETIO_FIXTURE), arguments))
            return false;
        // The ready line is a regular expression match. Capture 0 is the whole line, a JSON object
        // with the port numbers.
        const QJsonObject ports = QJsonDocument::fromJson(_server.readyLine().captured(0).toUtf8()).object();
        // The member needs this-> because the parameter has the same name. A port that the line
        // does not name, or a line that is not JSON, comes out as 0.
        this->port = quint16(ports.value(QLatin1String("port")).toInt());
        pollingOnlyPort = quint16(ports.value(QLatin1String("pollingOnlyPort")).toInt());
        silentPort = quint16(ports.value(QLatin1String("silentPort")).toInt());
        tlsPort = quint16(ports.value(QLatin1String("tlsPort")).toInt());
        // Port 0 means that the line gave no usable main port, and counts as a failed start.
        return this->port != 0;
    }

    // The ports keep their values after this, which lets a test start the server again on the port
    // it had.
    void stop() { _server.kill(); }
    // The process stops running but its connections stay open: a server that went dead.
    void freeze() { _server.freeze(); }

    // The ports are 0 until start() has succeeded, and are read anew from the output at each
    // start.
    quint16 port = 0;
    quint16 pollingOnlyPort = 0;
    quint16 silentPort = 0;
    quint16 tlsPort = 0;

private:
    // Passed at every start, so a restarted server has the same settings as before.
    QStringList _arguments;
    // Its first line of output names its ports.
    test::NodeServer _server{QRegularExpression(QStringLiteral("^\\{.*\\}$"))};
};

// Sets only the address and leaves the rest at the defaults of Options. Tests change single
// members afterwards, before they build the Socket.
Options optionsFor(quint16 port)
{
    Options options;
    options.origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    return options;
}

// Short reconnection delays, for cases that wait through reconnections.
Options quickOptionsFor(quint16 port)
{
    // Starts from 50 ms and is capped at 200 ms, so several attempts fit into well under the 10 s
    // that the waits allow.
    Options options = optionsFor(port);
    options.reconnectionDelayMs = 50;
    options.reconnectionDelayMaxMs = 200;
    return options;
}

// Lets `count` reconnection delays of quickOptionsFor pass: a socket of those options,
// refused at every attempt, tries again that many times meanwhile.
void letReconnectionDelaysPass(int count)
{
    // Connects to a port picked as free, so that its attempts fail. Its own retries are the clock:
    // on a slow machine it is slowed down just like the socket under test, which a fixed sleep
    // would not be.
    Socket witness(quickOptionsFor(test::freePort()));
    QSignalSpy attempts(witness.manager(), &Manager::reconnectAttempt);
    witness.open();
    // Waiting runs the event loop, so the socket under test could make its attempts during this
    // time too.
    QTRY_VERIFY_WITH_TIMEOUT(attempts.count() >= count, 10000);
    witness.close();
}

// A separate flag is needed because null is a valid answer: by the value alone it would look the
// same as no answer yet.
struct Answer {
    bool arrived = false;
    QJsonValue value;
};

// Shared with the callback, which may run after the test case that asked is over.
std::shared_ptr<Answer> ask(Socket &socket, const QString &event, const QJsonValue &payload)
{
    auto answer = std::make_shared<Answer>();
    socket.emitWithAck(event, payload, [answer](const QJsonValue &value) {
        answer->arrived = true;
        answer->value = value;
    });
    // Returns without waiting. The value means nothing until arrives() has returned true for it.
    return answer;
}

// Runs the event loop until the callback has set the flag, for at most 10 s, and returns false if
// it has not. An answer that is already there returns at once, so answers can be awaited in any
// order.
bool arrives(const std::shared_ptr<Answer> &answer)
{
    return QTest::qWaitFor([&] { return answer->arrived; }, 10000);
}

// QJsonDocument has long taken only arrays and objects at the top level, so the text is wrapped in
// an array and taken out again: "5" is parsed as "[5]" and gives 5. Text that does not parse gives
// an undefined value.
QJsonValue jsonValue(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Lets a data row name a server without its port; roundTrips looks the port up.
enum class Server { Main, PollingOnly };

// A self-signed certificate for 127.0.0.1 (cert.pem, key.pem) in `dir`, made by openssl.
bool makeCertificate(const QString &dir)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   dir + QStringLiteral("/key.pem"), QStringLiteral("-out"), dir + QStringLiteral("/cert.pem")});
    // waitForFinished also fails when openssl could not be started or takes over 30 s. The exit
    // status is checked as well because the exit code says nothing after a crash.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

} // namespace

// The fixture in _server serves most cases, one after the other, so a case must leave it running
// and usable. The sockets are local to each case, which gives each its own session.
class TestSocketIoClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrips_data();
    void roundTrips();
    void acknowledgementArguments_data();
    void acknowledgementArguments();
    void answersTheServersQuestion();
    void refusedByMiddleware_data();
    void refusedByMiddleware();
    void endsWithoutReconnecting_data();
    void endsWithoutReconnecting();
    void reconnectsAfterServerRestart_data();
    void reconnectsAfterServerRestart();
    void deadServerIsDetectedByPingTimeout_data();
    void deadServerIsDetectedByPingTimeout();
    void silentServerHitsTheConnectionTimeLimit();
    void dropsMalformedPackets_data();
    void dropsMalformedPackets();
    void serversLimitBindsOnlyWhatTheClientSends();
    void verifiesTheServerCertificate_data();
    void verifiesTheServerCertificate();

private:
    // Declared before _server and so destroyed after it: the directory with the certificate and
    // key outlives the server that was pointed at it.
    QTemporaryDir _tlsDir;
    // While this is false only the certificate test is skipped; the other cases use plain HTTP.
    bool _haveCertificate = false;
    // Created in initTestCase, because its arguments depend on whether a certificate could be
    // made.
    std::unique_ptr<SocketIoFixture> _server;
};

// QTest runs this once before the other slots and skips them all if it fails. A missing openssl is
// not such a failure: the server is then started without "--tls".
void TestSocketIoClient::initTestCase()
{
    QVERIFY(_tlsDir.isValid());
    _haveCertificate = makeCertificate(_tlsDir.path());
    QStringList arguments;
    if (_haveCertificate)
        arguments = QStringList{QStringLiteral("--tls"), _tlsDir.path()};
    _server = std::make_unique<SocketIoFixture>(arguments);
    QVERIFY2(_server->start(), "the Node fixture did not start");
}

// The transports column is what the client may use, and the transport column is what the server
// must report it used in the end.
void TestSocketIoClient::roundTrips_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QStringList>("transports");
    QTest::addColumn<QString>("transport");

    // The order is one of preference: with both allowed, the first row must end on websocket, and
    // the second must go on to polling by itself.
    const QStringList both{QStringLiteral("websocket"), QStringLiteral("polling")};
    QTest::newRow("websocket") << Server::Main << both << "websocket";
    QTest::newRow("falls back to polling") << Server::PollingOnly << both << "polling";
    QTest::newRow("polling by choice") << Server::Main << QStringList{QStringLiteral("polling")} << "polling";
}

// Goes through a whole session on each transport: an event sent too early, the server's greeting,
// a burst of events, and their answers.
void TestSocketIoClient::roundTrips()
{
    QFETCH(Server, server);
    QFETCH(QStringList, transports);
    QFETCH(QString, transport);

    Options options = optionsFor(server == Server::Main ? _server->port : _server->pollingOnlyPort);
    options.transports = transports;
    Socket socket(options);
    // The spies and the handler are in place before open(), so nothing emitted early can be
    // missed.
    QSignalSpy connected(&socket, &Socket::connected);
    QSignalSpy errors(socket.manager(), &Manager::error);
    QJsonValue welcome;
    socket.on(QStringLiteral("welcome"), [&](const QJsonValue &payload) { welcome = payload; });

    socket.open();
    // Before the connection: held back, then sent once connected.
    const auto early = ask(socket, QStringLiteral("echo"), QStringLiteral("sent while connecting"));
    // The early event was asked for before this point, so its answer proves that it was kept and
    // not dropped.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    QVERIFY(socket.isConnected());
    QVERIFY(arrives(early));
    QCOMPARE(early->value, QJsonValue(QStringLiteral("sent while connecting")));

    // The greeting is an event of its own and may come later than connected(), so it is waited
    // for. Until then the value is null, which is not an object.
    QTRY_VERIFY(welcome.isObject());
    // Both sides must agree on the session id, and the server's view of the transport shows
    // whether the fallback really took place.
    QCOMPARE(welcome[QLatin1String("id")].toString(), socket.id());
    QCOMPARE(welcome[QLatin1String("transport")].toString(), transport);

    // A burst in one go, with two payloads that fit the server's limit (maxHttpBufferSize
    // 100000) one by one but not together: a polling body holding both would make the
    // server drop the whole session.
    const QJsonValue rich = jsonValue(R"({"text":"caf\u00e9 \u2713","n":1.5,"list":[1,null,true,{}]})");
    QList<std::shared_ptr<Answer>> answers;
    // Nothing here waits for an answer, so all 22 events are handed over before the event loop
    // runs again.
    for (int i = 0; i < 20; ++i)
        answers.append(ask(socket, QStringLiteral("echo"), QJsonObject{{"i", i}, {"rich", rich}}));
    // One text of 60000 characters is below 100000, but two in one body would make at least
    // 120000.
    const QString big(60000, QLatin1Char('y'));
    const auto firstBig = ask(socket, QStringLiteral("echo"), big);
    const auto secondBig = ask(socket, QStringLiteral("echo"), big);
    // Each answer is compared with the number its own question carried, so answers handed to the
    // wrong callback would be noticed.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(arrives(answers[i]));
        QCOMPARE(answers[i]->value, QJsonValue(QJsonObject{{"i", i}, {"rich", rich}}));
    }
    QVERIFY(arrives(firstBig));
    QVERIFY(arrives(secondBig));
    QCOMPARE(secondBig->value.toString(), big);

    // Falling back to polling must not be reported as an error either. The message has its own
    // isEmpty() test because first() needs an element, and the message may be built even when the
    // check passes.
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    // Still 1: the burst did not cost the session and lead to a quiet reconnection.
    QCOMPARE(connected.count(), 1);
}

// One argument is delivered as itself, and any other number of them as an array: [5] gives 5,
// while [] stays [] and three arguments stay a list of three.
void TestSocketIoClient::acknowledgementArguments_data()
{
    QTest::addColumn<QByteArray>("arguments"); // what the server passes to its ack callback
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("none") << QByteArray("[]") << QByteArray("[]");
    QTest::newRow("one") << QByteArray("[5]") << QByteArray("5");
    QTest::newRow("one null") << QByteArray("[null]") << QByteArray("null");
    QTest::newRow("several") << QByteArray(R"([1,"two",{"three":3}])") << QByteArray(R"([1,"two",{"three":3}])");
    // A single array argument reads exactly like several arguments.
    QTest::newRow("one array") << QByteArray("[[1,2]]") << QByteArray("[1,2]");
}

// The row's arguments are sent as the event's payload for the server to acknowledge with. Both
// columns pass through jsonValue, so the comparison is by value and not by spelling.
void TestSocketIoClient::acknowledgementArguments()
{
    QFETCH(QByteArray, arguments);
    QFETCH(QByteArray, answer);

    Socket socket(optionsFor(_server->port));
    socket.open();
    const auto received = ask(socket, QStringLiteral("ackWith"), jsonValue(arguments.constData()));
    QVERIFY(arrives(received));
    QCOMPARE(received->value, jsonValue(answer.constData()));
}

// Here the server is the one who asks. The client's "ask" makes it send "question", and what it
// got as acknowledgement comes back as "answered".
void TestSocketIoClient::answersTheServersQuestion()
{
    Socket socket(optionsFor(_server->port));
    int asked = 0;
    socket.onWithAck(QStringLiteral("question"), [&](const QJsonValue &question, Socket::Reply reply) {
        ++asked;
        // Only the first reply may reach the server. The second one is made on purpose, to show
        // that it is ignored.
        reply(QJsonObject{{"heard", question}});
        reply(QStringLiteral("a second answer, which must not go out"));
    });
    QJsonValue answered;
    socket.on(QStringLiteral("answered"), [&](const QJsonValue &payload) { answered = payload; });

    socket.open();
    socket.emitEvent(QStringLiteral("ask"), QStringLiteral("ready?"));
    // The value starts out as null, so anything else means that the server has reported back.
    QTRY_VERIFY_WITH_TIMEOUT(!answered.isNull(), 10000);
    // The payload is the list of arguments the server's callback received. Its single element is
    // the first reply; the second appears nowhere.
    QCOMPARE(answered, jsonValue(R"([{"heard":"ready?"}])"));
    QCOMPARE(asked, 1);
}

// The same bad token travels either in the payload set by setAuth or in the query of the address.
void TestSocketIoClient::refusedByMiddleware_data()
{
    QTest::addColumn<bool>("byAuth");
    QTest::newRow("auth") << true;
    QTest::newRow("query") << false;
}

// A refusal by the server differs from a failed connection: the server was reached and said no, so
// trying again by itself would be pointless and must not happen.
void TestSocketIoClient::refusedByMiddleware()
{
    QFETCH(bool, byAuth);

    Options options = quickOptionsFor(_server->port);
    // The quick options matter here: with long delays, a wrong retry would come only after the
    // test had stopped looking.
    if (!byAuth)
        options.origin.setQuery(QStringLiteral("token=bad"));
    Socket socket(options);
    if (byAuth)
        socket.setAuth(QJsonObject{{"token", "bad"}});
    QSignalSpy refused(&socket, &Socket::connectError);
    QSignalSpy connected(&socket, &Socket::connected);
    QSignalSpy attempts(socket.manager(), &Manager::reconnectAttempt);

    socket.open();
    // wait() counts only signals emitted while it runs, so the refusal has to come through the
    // event loop and not from within open().
    QVERIFY(refused.wait(10000));
    // The server's own words are passed on to the application unchanged.
    QCOMPARE(refused.first().first().toString(), QStringLiteral("nope"));
    // A refusal is final: several reconnection delays pass without a new attempt.
    letReconnectionDelaysPass(3);
    // Neither a new attempt, nor a second report of the refusal, nor a connection may have shown
    // up in the meantime.
    QCOMPARE(attempts.count(), 0);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!socket.isConnected());
}

// The reason texts are the ones the JavaScript client uses, and tell the application which side
// ended the session.
void TestSocketIoClient::endsWithoutReconnecting_data()
{
    QTest::addColumn<bool>("byServer");
    QTest::addColumn<QString>("reason");
    QTest::newRow("server disconnects") << true << "io server disconnect";
    QTest::newRow("client closes") << false << "io client disconnect";
}

// Both rows end a working session deliberately, so the automatic reconnection must stay off until
// the application calls open() again.
void TestSocketIoClient::endsWithoutReconnecting()
{
    QFETCH(bool, byServer);
    QFETCH(QString, reason);

    Socket socket(quickOptionsFor(_server->port));
    QSignalSpy connected(&socket, &Socket::connected);
    QSignalSpy disconnected(&socket, &Socket::disconnected);
    QSignalSpy attempts(socket.manager(), &Manager::reconnectAttempt);
    socket.open();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    const QString firstId = socket.id();

    // Either the server is asked by an event to end the session, or the client ends it directly.
    if (byServer)
        socket.emitEvent(QStringLiteral("kick"), QJsonValue());
    else
        socket.close();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 10000);
    QCOMPARE(disconnected.first().first().toString(), reason);
    QVERIFY(!socket.isConnected());
    // The id belongs to the session and has to go with it, so nobody takes the old one for a
    // current one.
    QVERIFY(socket.id().isEmpty());

    letReconnectionDelaysPass(3);
    QCOMPARE(attempts.count(), 0);
    QCOMPARE(connected.count(), 1);

    // Opening again is the application's choice, and works.
    socket.open();
    // The spy counts over the whole test, so the second connection makes 2.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 10000);
    QVERIFY(socket.id() != firstId);
}

// One transport per row, so that a fallback cannot hide a transport that fails to reconnect.
void TestSocketIoClient::reconnectsAfterServerRestart_data()
{
    QTest::addColumn<QStringList>("transports");
    QTest::newRow("websocket") << QStringList{QStringLiteral("websocket")};
    QTest::newRow("polling") << QStringList{QStringLiteral("polling")};
}

// Kills the server under an open session, brings it back on the same port, and expects the client
// to return by itself as a new session.
void TestSocketIoClient::reconnectsAfterServerRestart()
{
    QFETCH(QStringList, transports);

    // Its own server, because killing the shared one would take it away from the other cases.
    SocketIoFixture server;
    QVERIFY(server.start());
    Options options = quickOptionsFor(server.port);
    options.transports = transports;
    Socket socket(options);
    QSignalSpy connected(&socket, &Socket::connected);
    QSignalSpy disconnected(&socket, &Socket::disconnected);
    QSignalSpy attempts(socket.manager(), &Manager::reconnectAttempt);
    socket.open();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    const QString firstId = socket.id();
    // This question is still open when the server goes away. The check at the end makes sure that
    // the new session does not answer it.
    const auto pending = ask(socket, QStringLiteral("hold"), QJsonValue());

    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 10000);
    QVERIFY(!socket.isConnected());
    QVERIFY(socket.id().isEmpty());

    // The client keeps trying the address it was given, so the server has to come back on the same
    // port.
    QVERIFY(server.start(server.port));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 10000);
    QVERIFY(!socket.id().isEmpty());
    QVERIFY(socket.id() != firstId);
    // How many attempts it takes depends on how fast the server starts, so only a minimum is
    // checked. The numbering must start at 1.
    QVERIFY(attempts.count() >= 1);
    QCOMPARE(attempts.first().first().toInt(), 1);

    // The new session is usable, not merely reported as connected.
    const auto echoed = ask(socket, QStringLiteral("echo"), 7);
    QVERIFY(arrives(echoed));
    QCOMPARE(echoed->value, QJsonValue(7));
    QVERIFY(!pending->arrived);
    // Failed attempts while the server was away do not count as further disconnections.
    QCOMPARE(disconnected.count(), 1);
}

// The two transports wait for the server's pings in different ways, over an open socket or a
// pending request, so both are covered.
void TestSocketIoClient::deadServerIsDetectedByPingTimeout_data()
{
    QTest::addColumn<QStringList>("transports");
    QTest::newRow("websocket") << QStringList{QStringLiteral("websocket")};
    QTest::newRow("polling") << QStringList{QStringLiteral("polling")};
}

// First shows that a live server with short intervals is not mistaken for a dead one, then stops
// it and expects the client to notice.
void TestSocketIoClient::deadServerIsDetectedByPingTimeout()
{
    QFETCH(QStringList, transports);

    // The server pings every 200 ms and drops a client that takes 2 s to answer; the
    // client hears of a dead server 2.2 s after its last ping.
    SocketIoFixture server({QStringLiteral("--ping-interval"), QStringLiteral("200"), QStringLiteral("--ping-timeout"),
                            QStringLiteral("2000")});
    QVERIFY(server.start());
    Options options = quickOptionsFor(server.port);
    options.transports = transports;
    Socket socket(options);
    QSignalSpy connected(&socket, &Socket::connected);
    QSignalSpy disconnected(&socket, &Socket::disconnected);
    // Counts events from the server, which must keep coming while the client answers its pings.
    int heartbeats = 0;
    socket.on(QStringLiteral("heartbeat"), [&heartbeats](const QJsonValue &) { ++heartbeats; });
    socket.open();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);

    // Alive through several heartbeats: the server heard the client answer its pings.
    QTRY_VERIFY_WITH_TIMEOUT(heartbeats >= 5, 10000);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(socket.isConnected());

    // The connections stay open, so no close or reset ever reaches the client. The missing ping is
    // the only sign it gets.
    server.freeze();
    // 10 s leaves ample room above the expected 2.2 s on a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 10000);
    // The reason must be the timeout itself, not a closed transport.
    QCOMPARE(disconnected.first().first().toString(), QStringLiteral("ping timeout"));
    socket.close();
}

// Unlike a refused connection, this attempt gets no error from the network, so the client's own
// time limit has to end it.
void TestSocketIoClient::silentServerHitsTheConnectionTimeLimit()
{
    // Nothing ever answers, not even the WebSocket upgrade. A limit shorter than the
    // default 20 s, which the test would otherwise wait out.
    Options options = optionsFor(_server->silentPort);
    options.timeoutMs = 2000;
    Socket socket(options);
    QSignalSpy failed(&socket, &Socket::connectError);
    QSignalSpy errors(socket.manager(), &Manager::error);
    QSignalSpy attempts(socket.manager(), &Manager::reconnectAttempt);
    QElapsedTimer clock;
    // Started before open(), so that the measured time covers the whole attempt and cannot come
    // out shorter than the limit.
    clock.start();
    socket.open();

    // The 30 s just keep the test from hanging; the limit under test is the 2 s set above.
    QVERIFY(failed.wait(30000));
    // Not before the limit.
    QVERIFY2(clock.elapsed() >= options.timeoutMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("timeout"));
    // The failure is reported on the socket and on its manager, once each, with the same text.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("timeout"));
    // The failed attempt is followed by a retry after the first reconnection delay.
    QVERIFY(attempts.wait(5000));
    // The attempt number reported is that of the retry, so the first try, made by open(), is not
    // counted.
    QCOMPARE(attempts.first().first().toInt(), 1);
    socket.close();
}

// Each row makes the server send one packet that the client must not act on. The "raw" rows break
// the rules of Socket.IO, and the "rawFrame" rows those of the Engine.IO layer below it.
void TestSocketIoClient::dropsMalformedPackets_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("text");  // what the fixture sends as it stands
    QTest::addColumn<QString>("error"); // part of the reported error; empty when only logged

    QTest::newRow("binary event") << "binary" << "" << "refused a binary Socket.IO packet";
    QTest::newRow("unknown type") << "raw" << R"(9["x"])" << "unknown Socket.IO packet type";
    // The array is cut off after its comma, so the packet type is known but the payload cannot be
    // parsed.
    QTest::newRow("bad JSON") << "raw" << R"(2["x",)" << "invalid JSON";
    QTest::newRow("event payload not an array") << "raw" << R"(2{"x":1})" << "EVENT payload is not an array";
    QTest::newRow("event name not a text") << "raw" << "2[5]" << "EVENT without an event name";
    QTest::newRow("ack without id") << "raw" << "3[1]" << "ACK without an id";
    // Well-formed, but out of place in a session that is already connected. If it were followed,
    // the socket's id would become "forged", which the final id check would catch.
    QTest::newRow("second CONNECT") << "raw" << R"(0{"sid":"forged"})" << "CONNECT in a connected session";
    QTest::newRow("bad Engine.IO type") << "rawFrame" << "9hello" << "unknown Engine.IO packet type '9'";
    QTest::newRow("empty frame") << "rawFrame" << "" << "empty Engine.IO packet";
    // Type 3 with id 999, an id this client never gave out. Like the packet for another namespace
    // in the next row, it is well-formed and simply not for this socket, so no error is raised.
    QTest::newRow("unknown ack id") << "raw" << "3999[1]" << "";
    QTest::newRow("other namespace") << "raw" << R"(2/admin,["x"])" << "";
}

// One bad packet must cost nothing but itself: no handler runs, at most one error is reported, and
// the same session goes on.
void TestSocketIoClient::dropsMalformedPackets()
{
    QFETCH(QString, trigger);
    QFETCH(QString, text);
    QFETCH(QString, error);

    Socket socket(optionsFor(_server->port));
    QSignalSpy connected(&socket, &Socket::connected);
    QSignalSpy disconnected(&socket, &Socket::disconnected);
    QSignalSpy errors(socket.manager(), &Manager::error);
    // Counts deliveries for both event names that occur in the rows, so a malformed event that
    // still got through would be seen.
    int delivered = 0;
    socket.on(QStringLiteral("x"), [&](const QJsonValue &) { ++delivered; });
    socket.on(QStringLiteral("binary"), [&](const QJsonValue &) { ++delivered; });
    socket.open();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    const QString id = socket.id();

    socket.emitEvent(trigger, text);
    // The answer comes after the bad packet on the same connection, so it has been handled.
    const auto echoed = ask(socket, QStringLiteral("echo"), QStringLiteral("still there"));
    QVERIFY(arrives(echoed));
    QCOMPARE(echoed->value, QJsonValue(QStringLiteral("still there")));

    // Rows without an error text must leave the spy empty; being logged is not the same as being
    // reported.
    if (error.isEmpty()) {
        QCOMPARE(errors.count(), 0);
    } else {
        QCOMPARE(errors.count(), 1);
        // The row holds only part of the message, so it is looked for inside the text.
        const QString reported = errors.first().first().toString();
        QVERIFY2(reported.contains(error), qPrintable(reported));
    }
    QCOMPARE(delivered, 0);
    QCOMPARE(disconnected.count(), 0);
    // With the same id and no disconnection, the session cannot have been replaced behind the
    // test's back.
    QCOMPARE(socket.id(), id);
}

// Uses the same limit in both directions: a large event from the server must arrive, and an
// equally large one from the client must be stopped before it is sent.
void TestSocketIoClient::serversLimitBindsOnlyWhatTheClientSends()
{
    // The server ends the whole session on a packet over its maxPayload (100000 here);
    // the client reports it and sends nothing instead. What the server sends is not
    // bound by it: a packet larger than that arrives whole.
    Socket socket(optionsFor(_server->port));
    QSignalSpy connected(&socket, &Socket::connected);
    QSignalSpy disconnected(&socket, &Socket::disconnected);
    QSignalSpy errors(socket.manager(), &Manager::error);
    // -1 stands for "nothing received", which an empty text of length 0 would not.
    qsizetype bigLength = -1;
    socket.on(QStringLiteral("big"), [&](const QJsonValue &payload) { bigLength = payload.toString().size(); });
    socket.open();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);

    socket.emitEvent(QStringLiteral("oversize"), QJsonValue());
    // The text alone has 100000 characters, so with quotes, event name and packet type the packet
    // is over the limit.
    QTRY_COMPARE_WITH_TIMEOUT(bigLength, qsizetype(100000), 10000);
    QCOMPARE(errors.count(), 0);

    const auto tooBig = ask(socket, QStringLiteral("echo"), QString(100000, QLatin1Char('z')));
    // Checked without waiting: the error is raised while the event is being handed over, before
    // the event loop runs again.
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.first().first().toString().contains(QLatin1String("the server accepts at most 100000")),
             qPrintable(errors.first().first().toString()));

    // A working echo after the refused event shows that the session was not ended. By then an
    // answer to the large one could have come, and it must not have.
    const auto echoed = ask(socket, QStringLiteral("echo"), QStringLiteral("still there"));
    QVERIFY(arrives(echoed));
    QVERIFY(!tooBig->arrived);
    QCOMPARE(disconnected.count(), 0);
}

// The last row leaves the extra CA file unset, so the test certificate is unknown to the client
// and both transports have to refuse it.
void TestSocketIoClient::verifiesTheServerCertificate_data()
{
    QTest::addColumn<QStringList>("transports");
    QTest::addColumn<bool>("trusted");

    QTest::newRow("websocket, extra CA") << QStringList{QStringLiteral("websocket")} << true;
    QTest::newRow("polling, extra CA") << QStringList{QStringLiteral("polling")} << true;
    QTest::newRow("both, system store only") << QStringList{QStringLiteral("websocket"), QStringLiteral("polling")}
                                             << false;
}

// Both transports must check the certificate, so each is tried alone with the right CA file, and
// both together without it.
void TestSocketIoClient::verifiesTheServerCertificate()
{
    QFETCH(QStringList, transports);
    QFETCH(bool, trusted);
    if (!_haveCertificate)
        QSKIP("openssl could not make a test certificate");

    Options options;
    // The address is the one written into the certificate, so the host name check passes and what
    // decides is whether the issuer is trusted.
    options.origin = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(_server->tlsPort));
    options.transports = transports;
    // The certificate is self-signed, so it serves as its own CA.
    if (trusted)
        options.extraCaFile = _tlsDir.filePath(QStringLiteral("cert.pem"));
    Socket socket(options);
    QSignalSpy connected(&socket, &Socket::connected);
    QSignalSpy failed(&socket, &Socket::connectError);
    socket.open();

    // Being connected is not enough; an event has to make the trip there and back over TLS.
    if (trusted) {
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
        const auto echoed = ask(socket, QStringLiteral("echo"), QStringLiteral("over TLS"));
        QVERIFY(arrives(echoed));
        QCOMPARE(failed.count(), 0);
        return;
    }
    // The failure is reported after both transports have been tried, in a single message that
    // names each of them.
    QVERIFY(failed.wait(10000));
    // Ends the retries that would otherwise follow a failed connection.
    socket.close();
    const QString message = failed.first().first().toString();
    // Each transport was refused on its own, neither accepting the unknown certificate.
    QVERIFY2(message.contains(QLatin1String("websocket: ")) && message.contains(QLatin1String("polling: ")),
             qPrintable(message));
    QCOMPARE(connected.count(), 0);
}

} // namespace corvane::socketio

// Needs only an event loop and no window system. The moc output is included below because the test
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(corvane::socketio::TestSocketIoClient)
#include "test_socketio_client.moc"
