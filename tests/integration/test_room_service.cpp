/*
 * Runs the room calls of MediasoupService against a live signal server, whose origin comes from
 * the environment. Qt Test calls initTestCase first to fill the shared configuration; each test
 * then builds its own service from it and waits for each task through runTask.
 */
#include "services/mediasoup_service.h"
#include "support/run_task.h"

#include <QDateTime>
#include <QTest>

namespace corvane {

class TestRoomService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void createdRoomCanBeLookedUp();
    void unknownRoomReportsTheServersMessage();

private:
    SignalServerConfig _config;
};

void TestRoomService::initTestCase()
{
    const QString origin = qEnvironmentVariable("CORVANE_SIGNAL_ORIGIN");
    // An unset variable also reads as empty; failing here makes Qt Test skip the test functions.
    QVERIFY2(!origin.isEmpty(), "CORVANE_SIGNAL_ORIGIN names the signal server under test");
    _config = SignalServerConfig{QUrl(origin), {}};
}

void TestRoomService::createdRoomCanBeLookedUp()
{
    MediasoupService service(_config);
    // Read just before and after the request, so the creation time is bounded from both ends.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const auto created = test::runTask(service.createRoom());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // A failed check returns from the test, so the dereference below always has a value.
    QVERIFY2(created.value, qPrintable(created.failure));
    const MeetingRoom &room = *created.value;
    QVERIFY(!room.roomId().isEmpty());
    // Client and server share this machine's clock.
    QVERIFY(room.createdAt().toMSecsSinceEpoch() >= before);
    QVERIFY(room.createdAt().toMSecsSinceEpoch() <= after);
    QVERIFY(room.expiresAt() > room.createdAt());

    const auto found = test::runTask(service.getRoom(room.roomId()));
    QVERIFY2(found.value, qPrintable(found.failure));
    QCOMPARE(*found.value, room);

    const auto second = test::runTask(service.createRoom());
    QVERIFY2(second.value, qPrintable(second.failure));
    QVERIFY(second.value->roomId() != room.roomId());
}

void TestRoomService::unknownRoomReportsTheServersMessage()
{
    MediasoupService service(_config);
    const auto outcome = test::runTask(service.getRoom(QStringLiteral("unknown1")));
    QVERIFY(!outcome.value);
    // Exact match, prefix and requested id included.
    QCOMPARE(outcome.failure, QStringLiteral("Bad state: Room unknown1 does not exist or has expired."));
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestRoomService)
#include "test_room_service.moc"
