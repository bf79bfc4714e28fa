/*
 * Runs MediasoupService's room creation and lookup against a local scripted HTTP server and checks
 * both directions: the request line sent and the room or error text that comes of the answer. Most
 * tests build a service from an origin, run one task to its end through runTask and then inspect
 * the outcome together with the request lines the server recorded. The others cover what happens
 * without a usable answer: an unreachable port, an origin refused for its scheme, and a server
 * that stays silent.
 */
#include "services/mediasoup_service.h"
#include "support/free_port.h"
#include "support/run_task.h"
#include "support/scripted_http_server.h"

#include <QTest>

namespace corvane {

using test::ScriptedHttpServer;

namespace {

enum class Call { Create, Get };

// Lets a data row choose the operation. It is no coroutine itself but hands on the service's task,
// so the service must live until that task has finished. The room id matters for Get alone.
QCoro::Task<MeetingRoom> call(MediasoupService &service, Call which, const QString &roomId)
{
    return which == Call::Create ? service.createRoom() : service.getRoom(roomId);
}

} // namespace

class TestRoomServiceClient : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void requestTargets_data();
    void requestTargets();
    void unreachableServerNamesTheRoomsEndpoint_data();
    void unreachableServerNamesTheRoomsEndpoint();
    void plainHttpAwayFromLoopbackIsRefusedBeforeAnyRequest();
    void silentServerTimesOut();
};

// Each row pairs a raw HTTP answer with either a room or an error text. Success and failure share
// the columns, so failure rows fill the room columns with an empty id and zeros, which answers()
// does not look at.
void TestRoomServiceClient::answers_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("rawAnswer");
    // Success rows: the expected room. Failure rows: the display text, or its beginning.
    QTest::addColumn<QString>("roomId");
    QTest::addColumn<qint64>("createdAt");
    QTest::addColumn<qint64>("expiresAt");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("failureIsPrefix");

    // A function pointer carries no default arguments, so each row has to spell out the content
    // type.
    const auto answer = &ScriptedHttpServer::answer;
    // An empty failure text marks a row as a success; answers() branches on it.
    const QString noFailure;

    QTest::newRow("200 room")
        << Call::Create << answer(200, R"({"roomId":"r1","createdAt":1700000000000,"expiresAt":1700086400000})", "application/json")
        << "r1" << qint64(1700000000000) << qint64(1700086400000) << noFailure << false;
    QTest::newRow("get: 200 room")
        << Call::Get << answer(200, R"({"roomId":"r1","createdAt":1,"expiresAt":2})", "application/json")
        << "r1" << qint64(1) << qint64(2) << noFailure << false;
    // A success status with no body still yields a room, with an empty id and both times at the
    // epoch.
    QTest::newRow("201 empty body")
        << Call::Create << answer(201, "", "") << "" << qint64(0) << qint64(0) << noFailure << false;
    QTest::newRow("null members read as absent")
        << Call::Create << answer(200, R"({"roomId":null,"createdAt":null,"expiresAt":null})", "application/json")
        << "" << qint64(0) << qint64(0) << noFailure << false;
    // -1.9 becomes -1; rounding down would give -2.
    QTest::newRow("fractional times truncate toward zero")
        << Call::Create << answer(200, R"({"roomId":"r","createdAt":-1.9,"expiresAt":1700000000123.9})", "application/json")
        << "r" << qint64(-1) << qint64(1700000000123) << noFailure << false;
    // The limit is 8.64e15 ms, which is 100 million days of 86400000 ms on either side of the
    // epoch. Both ends are still accepted.
    QTest::newRow("widest times a date-time may hold")
        << Call::Create << answer(200, R"({"roomId":"r","createdAt":-8.64e15,"expiresAt":8.64e15})", "application/json")
        << "r" << qint64(-8640000000000000) << qint64(8640000000000000) << noFailure << false;

    // For this status the server's own error text is dropped in favour of a fixed hint.
    QTest::newRow("404 means no room service")
        << Call::Get << answer(404, R"({"error":"x"})", "application/json") << "" << qint64(0) << qint64(0)
        << "Bad state: Room service is not available on the signal server. Deploy or restart the latest mediasoup "
           "server."
        << false;
    QTest::newRow("500 with error text")
        << Call::Create << answer(500, R"({"error":"boom"})", "application/json") << "" << qint64(0) << qint64(0)
        << "Bad state: boom" << false;
    QTest::newRow("410 from a lookup")
        << Call::Get << answer(410, R"({"error":"Room r does not exist or has expired."})", "application/json")
        << "" << qint64(0) << qint64(0) << "Bad state: Room r does not exist or has expired." << false;
    // With no error text to show, the message falls back to the status code.
    QTest::newRow("500 empty")
        << Call::Create << answer(500, "", "") << "" << qint64(0) << qint64(0)
        << "Bad state: Room service request failed with status 500." << false;
    QTest::newRow("500 object without error")
        << Call::Create << answer(500, "{}", "application/json") << "" << qint64(0) << qint64(0)
        << "Bad state: Room service request failed with status 500." << false;
    // A wrongly typed error member is reported as a type error and does not fall back to the
    // status message.
    QTest::newRow("500 with a number as error")
        << Call::Create << answer(500, R"({"error":5})", "application/json") << "" << qint64(0) << qint64(0)
        << "Type error: \"error\"" << true;
    // The body is parsed even for a failure status, so a proxy's HTML page surfaces as a format
    // error and not as a 502.
    QTest::newRow("502 HTML page")
        << Call::Create << answer(502, "<html><body>Bad Gateway</body></html>", "text/html") << "" << qint64(0)
        << qint64(0) << "FormatException: " << true;
    QTest::newRow("200 array")
        << Call::Create << answer(200, "[]", "application/json") << "" << qint64(0) << qint64(0) << "Type error: "
        << true;
    QTest::newRow("200 with a number as id")
        << Call::Create << answer(200, R"({"roomId":5,"createdAt":1,"expiresAt":2})", "application/json") << ""
        << qint64(0) << qint64(0) << "Type error: \"roomId\"" << true;
    QTest::newRow("200 with a text as time")
        << Call::Create << answer(200, R"({"roomId":"r","createdAt":"1","expiresAt":2})", "application/json") << ""
        << qint64(0) << qint64(0) << "Type error: \"createdAt\"" << true;
    // 1e300 would not fit into a qint64 either, so the range has to be checked before the
    // conversion.
    QTest::newRow("time beyond any date-time")
        << Call::Create << answer(200, R"({"roomId":"r","createdAt":1,"expiresAt":1e300})", "application/json") << ""
        << qint64(0) << qint64(0) << "RangeError: \"expiresAt\"" << true;
    // One millisecond past the limit. The number is below 2^53, so a double holds it exactly and
    // the check can tell it from the limit itself.
    QTest::newRow("time just beyond the widest")
        << Call::Create << answer(200, R"({"roomId":"r","createdAt":-8640000000000001,"expiresAt":1})", "application/json")
        << "" << qint64(0) << qint64(0) << "RangeError: \"createdAt\"" << true;

    // Without a charset the body is Latin-1, so byte 0xE9 is one "é".
    QTest::newRow("no charset decodes Latin-1")
        << Call::Create << answer(500, "{\"error\":\"caf\xE9\"}", "application/json") << "" << qint64(0) << qint64(0)
        << QString::fromUtf8("Bad state: caf\u00E9") << false;
    // The two bytes 0xC3 0xA9 must become one letter here; read as Latin-1 they would give two.
    QTest::newRow("charset utf-8")
        << Call::Create << answer(500, "{\"error\":\"caf\xC3\xA9\"}", "application/json; charset=utf-8") << ""
        << qint64(0) << qint64(0) << QString::fromUtf8("Bad state: caf\u00E9") << false;
    // Neither the case of the parameter name or its value nor the quotes around the value may
    // matter.
    QTest::newRow("quoted upper-case charset")
        << Call::Create << answer(500, "{\"error\":\"caf\xC3\xA9\"}", "application/json; Charset=\"UTF-8\"") << ""
        << qint64(0) << qint64(0) << QString::fromUtf8("Bad state: caf\u00E9") << false;
}

void TestRoomServiceClient::answers()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, rawAnswer);
    QFETCH(QString, roomId);
    QFETCH(qint64, createdAt);
    QFETCH(qint64, expiresAt);
    QFETCH(QString, failure);
    QFETCH(bool, failureIsPrefix);

    ScriptedHttpServer server;
    server.answerWith(rawAnswer);
    MediasoupService service(SignalServerConfig{QUrl(server.origin()), {}});

    // The qualified name is needed because the fetched variable "call" hides the function.
    const auto outcome = test::runTask(corvane::call(service, call, QStringLiteral("r1")));
    // Tells a task that ended from one that runTask gave up on, which would otherwise look like a
    // failure of the service.
    QVERIFY(!outcome.timedOut);
    // One call makes exactly one request, so a failure status must not lead to a retry.
    QCOMPARE(server.requestLines().size(), 1);

    if (!failure.isEmpty()) {
        QVERIFY(!outcome.value);
        if (failureIsPrefix)
            QVERIFY2(outcome.failure.startsWith(failure), qPrintable(outcome.failure));
        else
            QCOMPARE(outcome.failure, failure);
        // A failed outcome holds no room, so the checks below must not be reached.
        return;
    }
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    const MeetingRoom &room = *outcome.value;
    QCOMPARE(room.roomId(), roomId);
    QCOMPARE(room.createdAt().toMSecsSinceEpoch(), createdAt);
    QCOMPARE(room.expiresAt().toMSecsSinceEpoch(), expiresAt);
    // The milliseconds are the same in any time zone, so the conversion to local time needs its
    // own check.
    QCOMPARE(room.createdAt().timeSpec(), Qt::LocalTime);
    QCOMPARE(room.expiresAt().timeSpec(), Qt::LocalTime);
}

// Compares the request line byte for byte, since both the joining of the origin's path with the
// endpoint and the escaping of the room id show up there.
void TestRoomServiceClient::requestTargets_data()
{
    QTest::addColumn<QString>("originPath");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("roomId");
    QTest::addColumn<QByteArray>("requestLine");

    QTest::newRow("create") << "" << Call::Create << "" << QByteArray("POST /rooms HTTP/1.1");
    // The trailing slash must not be doubled into //rooms.
    QTest::newRow("origin with trailing slash") << "/" << Call::Create << "" << QByteArray("POST /rooms HTTP/1.1");
    QTest::newRow("origin behind a path") << "/signal" << Call::Create << "" << QByteArray("POST /signal/rooms HTTP/1.1");
    QTest::newRow("get") << "" << Call::Get << "abc" << QByteArray("GET /rooms/abc HTTP/1.1");
    QTest::newRow("space escaped") << "" << Call::Get << "a b" << QByteArray("GET /rooms/a%20b HTTP/1.1");
    // A slash in the id is not escaped and so reaches the server as a path separator.
    QTest::newRow("slash kept") << "" << Call::Get << "x/y" << QByteArray("GET /rooms/x/y HTTP/1.1");
    // Left as they are, the question mark would start a query and the hash a fragment, and the
    // server would see the id cut down to "a".
    QTest::newRow("query and fragment marks escaped")
        << "" << Call::Get << "a?b#c" << QByteArray("GET /rooms/a%3Fb%23c HTTP/1.1");
    QTest::newRow("percent escaped") << "" << Call::Get << "50%" << QByteArray("GET /rooms/50%25 HTTP/1.1");
    QTest::newRow("non-ASCII as UTF-8") << "" << Call::Get << QString::fromUtf8("\u00E9")
                                        << QByteArray("GET /rooms/%C3%A9 HTTP/1.1");
}

void TestRoomServiceClient::requestTargets()
{
    QFETCH(QString, originPath);
    QFETCH(Call, call);
    QFETCH(QString, roomId);
    QFETCH(QByteArray, requestLine);

    ScriptedHttpServer server;
    // The answer leaves out both times, which is enough for the call to succeed.
    server.answerWith(ScriptedHttpServer::answer(200, R"({"roomId":"r1"})"));
    MediasoupService service(SignalServerConfig{QUrl(server.origin() + originPath), {}});

    const auto outcome = test::runTask(corvane::call(service, call, roomId));
    QVERIFY2(outcome.value, qPrintable(outcome.failure));
    // Comparing the whole list also rules out any further request.
    QCOMPARE(server.requestLines(), QList<QByteArray>{requestLine});
}

void TestRoomServiceClient::unreachableServerNamesTheRoomsEndpoint_data()
{
    QTest::addColumn<Call>("call");
    QTest::newRow("create") << Call::Create;
    QTest::newRow("get") << Call::Get;
}

// Expects the same text for both calls: a lookup of "abc" also names /rooms, without the id.
void TestRoomServiceClient::unreachableServerNamesTheRoomsEndpoint()
{
    QFETCH(Call, call);
    // Picks a port that should have no listener, so that the connection is refused at once.
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(test::freePort());
    MediasoupService service(SignalServerConfig{QUrl(origin), {}});

    const auto outcome = test::runTask(corvane::call(service, call, QStringLiteral("abc")));
    QCOMPARE(outcome.failure, QStringLiteral("Bad state: Could not reach the room service at %1/rooms. Deploy or "
                                             "restart the latest signal server and verify proxy routing.")
                                  .arg(origin));
}

void TestRoomServiceClient::plainHttpAwayFromLoopbackIsRefusedBeforeAnyRequest()
{
    // The temporary service lives until the end of the full expression, and so for as long as
    // runTask needs it.
    const auto example = test::runTask(
        MediasoupService(SignalServerConfig{QUrl(QStringLiteral("http://example.com")), {}}).createRoom());
    QCOMPARE(example.failure, QStringLiteral("Bad state: The signal server origin http://example.com must use https; "
                                             "plain http is only accepted on loopback."));

    // 0.0.0.0 is not a loopback address, yet Linux connects it to this host: a request
    // sent despite the refusal would reach the scripted server.
    ScriptedHttpServer server;
    // The script holds a valid room, so a request that slipped through would succeed and fail the
    // check on the text.
    server.answerWith(ScriptedHttpServer::answer(200, R"({"roomId":"r1"})"));
    const QString anyAddress = QStringLiteral("http://0.0.0.0:%1").arg(server.serverPort());
    MediasoupService service(SignalServerConfig{QUrl(anyAddress), {}});
    for (const Call which : {Call::Create, Call::Get}) {
        const auto outcome = test::runTask(corvane::call(service, which, QStringLiteral("abc")));
        QVERIFY2(outcome.failure.startsWith(QLatin1String("Bad state: The signal server origin")),
                 qPrintable(outcome.failure));
    }
    QCOMPARE(server.requestLines(), QList<QByteArray>());
}

// The server is given no answer to send, so it takes the request and the service's own time limit
// has to end the call.
void TestRoomServiceClient::silentServerTimesOut()
{
    ScriptedHttpServer server;
    // Shorter than the app's 10 s, which the test would otherwise wait out.
    MediasoupService service(
        SignalServerConfig(QUrl(server.origin()), {}, SignalTimeLimits{.roomRequest = std::chrono::seconds(1)}));

    const auto outcome = test::runTask(service.createRoom());
    // It must be the service that gave up after its one second, not runTask.
    QVERIFY(!outcome.timedOut);
    QCOMPARE(outcome.failure, QStringLiteral("Bad state: Timed out while contacting the room service. Check that the "
                                             "signal server is reachable."));
    // The request did arrive, so the timeout comes from waiting for the answer and not from a
    // failed connection.
    QCOMPARE(server.requestLines().size(), 1);
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestRoomServiceClient)
#include "test_room_service_client.moc"
