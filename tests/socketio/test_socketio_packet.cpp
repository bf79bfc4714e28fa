/*
 * Checks the Engine.IO and Socket.IO text formats and the reconnection delay against fixed tables,
 * using Qt Test. Each test but the polling round trip comes as a pair: a `_data` slot fills a
 * table, and the slot of the same name runs once per row. In the three parsing tests a row holds
 * either the expected fields or the start of an error message, and the `error` column decides
 * which outcome is right: an empty one means that the parser must return, any other that it must
 * throw `PacketError`. The encoding test also parses its expected text again, so both directions
 * are held to the same rows.
 */
#include "platform/socketio/backoff.h"
#include "platform/socketio/packet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace corvane::socketio {

namespace {

// Rows give payloads as JSON text; an empty text stands for "no payload".
QJsonValue json(const QByteArray &text)
{
    // Undefined is not the same as JSON null, so a row without a payload matches only a packet
    // whose data is absent, not one that carries `null`.
    if (text.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // QJsonDocument takes only an array or an object at the top level, so the text is wrapped in
    // brackets and the first element taken; this lets a bare `"nope"` work as a payload. Text that
    // is not valid JSON gives an empty array, whose element 0 is Undefined, so a typing error in a
    // row looks like "no payload".
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

} // namespace

// Qt Test finds the tests through the meta-object, which is why they are slots and why the moc
// output is included at the end: the class is declared in a source file, not in a header.
class TestSocketIoPacket : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the two slots by name alone. Renaming one without the other leaves the test
    // without its table, and its QFETCH calls then fail.
    void engineParse_data();
    void engineParse();
    void pollingPayloadRoundTrip();
    void handshake_data();
    void handshake();
    void socketIoParse_data();
    void socketIoParse();
    void socketIoEncode_data();
    void socketIoEncode();
    void reconnectionDelay_data();
    void reconnectionDelay();
};

void TestSocketIoPacket::engineParse_data()
{
    // The values of a row must follow the column order and have exactly the column types, hence
    // the `qint64(0)` and `QByteArray(...)` wrappers. A plain string literal is stored as a
    // QString, so it fits the `error` column only.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("maxPayload");
    QTest::addColumn<QString>("error"); // the start of the message; empty for a valid packet
    // The enum is passed as an int, which Qt Test can store without any metatype declaration; the
    // test casts the parsed type the same way.
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("binary");

    using T = engineio::PacketType;
    // A limit of 0 means no limit: this and other non-empty packets must parse with it.
    QTest::newRow("open") << QByteArray(R"(0{"sid":"a"})") << qint64(0) << "" << int(T::Open)
                          << QByteArray(R"({"sid":"a"})") << false;
    QTest::newRow("close") << QByteArray("1") << qint64(0) << "" << int(T::Close) << QByteArray() << false;
    QTest::newRow("ping") << QByteArray("2") << qint64(0) << "" << int(T::Ping) << QByteArray() << false;
    QTest::newRow("ping with data") << QByteArray("2probe") << qint64(0) << "" << int(T::Ping) << QByteArray("probe")
                                    << false;
    // Only the first digit belongs to Engine.IO. The `2` that follows is the Socket.IO type and
    // has to stay in the data.
    QTest::newRow("message") << QByteArray("42[\"a\"]") << qint64(0) << "" << int(T::Message) << QByteArray("2[\"a\"]")
                             << false;
    QTest::newRow("noop") << QByteArray("6") << qint64(0) << "" << int(T::Noop) << QByteArray() << false;
    // The `b` prefix takes the place of the type digit, and the packet counts as a message. `AQID`
    // is base64 for the bytes 1, 2, 3.
    QTest::newRow("base64 binary") << QByteArray("bAQID") << qint64(0) << "" << int(T::Message)
                                   << QByteArray("\x01\x02\x03") << true;
    // The limit counts the whole packet with its type digit: `4abc` is 4 bytes and passes at 4,
    // though its data is only 3 bytes. The "over the limit" row, with 5 bytes, is the first length
    // to fail.
    QTest::newRow("exactly at the limit") << QByteArray("4abc") << qint64(4) << "" << int(T::Message) << QByteArray("abc")
                                          << false;

    // In the rows that must fail, the type, data and binary values are fillers. The parser throws
    // before they are compared.
    QTest::newRow("empty") << QByteArray() << qint64(0) << "empty Engine.IO packet" << 0 << QByteArray() << false;
    QTest::newRow("type 7") << QByteArray("7") << qint64(0) << "unknown Engine.IO packet type '7'" << 0 << QByteArray()
                            << false;
    QTest::newRow("letter") << QByteArray("x42") << qint64(0) << "unknown Engine.IO packet type 'x'" << 0 << QByteArray()
                            << false;
    // An unprintable type byte has to appear as hex in the message, so that an escape character
    // from the peer does not reach a log or terminal as it is.
    QTest::newRow("control byte named in hex") << QByteArray("\x1b[31m") << qint64(0)
                                               << "unknown Engine.IO packet type 0x1b" << 0 << QByteArray() << false;
    QTest::newRow("bad base64") << QByteArray("b!!!") << qint64(0) << "binary Engine.IO packet with invalid base64" << 0
                                << QByteArray() << false;
    QTest::newRow("over the limit") << QByteArray("4abcd") << qint64(4)
                                    << "Engine.IO packet of 5 bytes exceeds the limit of 4 bytes" << 0
                                    << QByteArray() << false;
}

void TestSocketIoPacket::engineParse()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, maxPayload);
    QFETCH(QString, error);
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, binary);

    try {
        const engineio::Packet packet = engineio::parsePacket(text, maxPayload);
        // Reached only if the parser did not throw, so a row that expects an error fails here
        // instead of going on to compare filler values.
        QVERIFY2(error.isEmpty(), "accepted a malformed packet");
        QCOMPARE(int(packet.type), type);
        QCOMPARE(packet.data, data);
        QCOMPARE(packet.binary, binary);
    } catch (const PacketError &thrown) {
        // This check has to come with the prefix check below: every string starts with an empty
        // one, so a valid packet that was wrongly rejected would otherwise pass.
        QVERIFY2(!error.isEmpty(), qPrintable(thrown.message()));
        QVERIFY2(thrown.message().startsWith(error), qPrintable(thrown.message()));
    }
}

void TestSocketIoPacket::pollingPayloadRoundTrip()
{
    using engineio::Packet;
    using T = engineio::PacketType;
    // The mix covers a packet without data, a binary one and one with a character of two UTF-8
    // bytes.
    const QList<Packet> packets{
        Packet{T::Message, QByteArray("hello"), false},
        Packet{T::Ping, QByteArray(), false},
        Packet{T::Message, QByteArray("\x01\x02\x03"), true},
        Packet{T::Message, QString::fromUtf8("caf\u00e9").toUtf8(), false},
    };
    const QByteArray payload = engineio::encodePayload(packets);
    // Records are joined by the byte 0x1e, with none after the last. The literal is split after
    // each separator because a hex escape takes in every hex digit that follows: `\x1e2` or
    // `\x1eb` would be read as one longer escape. The binary packet travels as base64, so its raw
    // bytes cannot be mistaken for a separator.
    QCOMPARE(payload, QByteArray("4hello\x1e"
                                 "2\x1e"
                                 "bAQID\x1e"
                                 "4caf\xc3\xa9"));

    QList<Packet> parsed;
    // Splitting only cuts the payload into records; each record is then parsed like a single
    // packet, here with the default for the limit.
    for (const QByteArray &record : engineio::splitPayload(payload))
        parsed.append(engineio::parsePacket(record));
    QCOMPARE(parsed, packets);
}

void TestSocketIoPacket::handshake_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("sid");
    QTest::addColumn<int>("pingInterval");
    QTest::addColumn<int>("pingTimeout");
    QTest::addColumn<qint64>("maxPayload");

    QTest::newRow("as the server sends it")
        << QByteArray(R"({"sid":"lv_VI97HAXpY6yYWAAAC","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})")
        << "" << "lv_VI97HAXpY6yYWAAAC" << 25000 << 20000 << qint64(1000000);
    // An absent `maxPayload` becomes 0, the value that `engineio::parsePacket` takes as no limit.
    // `upgrades` is absent too, so neither field is required.
    QTest::newRow("no maxPayload: no limit") << QByteArray(R"({"sid":"s","pingInterval":1,"pingTimeout":2})") << ""
                                             << "s" << 1 << 2 << qint64(0);
    // Numbers too large for their field must clamp, since converting an out-of-range double to an
    // integer is undefined in C++: 1e12 becomes INT_MAX and 1e30 becomes LLONG_MAX. A fraction is
    // cut off, not rounded, so 2.9 ms gives 2.
    QTest::newRow("interval beyond a timer clamps")
        << QByteArray(R"({"sid":"s","pingInterval":1e12,"pingTimeout":2.9,"maxPayload":1e30})") << "" << "s"
        << INT_MAX << 2 << LLONG_MAX;

    QTest::newRow("not JSON") << QByteArray("{") << "handshake is not JSON" << "" << 0 << 0 << qint64(0);
    // `[]` is valid JSON, so it has to get past the syntax check and fail on its shape, with a
    // different message from the row above.
    QTest::newRow("array") << QByteArray("[]") << "handshake is not a JSON object" << "" << 0 << 0 << qint64(0);
    QTest::newRow("no sid") << QByteArray(R"({"pingInterval":1,"pingTimeout":1})") << "handshake without a session id"
                            << "" << 0 << 0 << qint64(0);
    QTest::newRow("numeric sid") << QByteArray(R"({"sid":5,"pingInterval":1,"pingTimeout":1})")
                                 << "handshake without a session id" << "" << 0 << 0 << qint64(0);
    QTest::newRow("interval as text") << QByteArray(R"({"sid":"s","pingInterval":"1","pingTimeout":1})")
                                      << "handshake without a numeric \"pingInterval\"" << "" << 0 << 0 << qint64(0);
    // Zero is refused for a time, while a `maxPayload` is refused here only when negative.
    QTest::newRow("zero timeout") << QByteArray(R"({"sid":"s","pingInterval":1,"pingTimeout":0})")
                                  << "handshake \"pingTimeout\" is not a positive time" << "" << 0 << 0 << qint64(0);
    QTest::newRow("negative maxPayload") << QByteArray(R"({"sid":"s","pingInterval":1,"pingTimeout":1,"maxPayload":-1})")
                                         << "handshake \"maxPayload\" is not a byte count" << "" << 0 << 0 << qint64(0);
    // `upgrades` is not among the fields compared below, yet a wrong type in it still rejects the
    // whole handshake.
    QTest::newRow("upgrades not a list") << QByteArray(R"({"sid":"s","upgrades":"websocket","pingInterval":1,"pingTimeout":1})")
                                         << "handshake \"upgrades\" is not an array" << "" << 0 << 0 << qint64(0);
}

void TestSocketIoPacket::handshake()
{
    // This local variable hides the `json()` helper for the rest of the function. The parser gets
    // the raw bytes, so the helper is not needed here.
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QFETCH(QString, sid);
    QFETCH(int, pingInterval);
    QFETCH(int, pingTimeout);
    QFETCH(qint64, maxPayload);

    try {
        const engineio::Handshake handshake = engineio::parseHandshake(json);
        QVERIFY2(error.isEmpty(), "accepted a malformed handshake");
        QCOMPARE(handshake.sid, sid);
        QCOMPARE(handshake.pingIntervalMs, pingInterval);
        QCOMPARE(handshake.pingTimeoutMs, pingTimeout);
        QCOMPARE(handshake.maxPayload, maxPayload);
    } catch (const PacketError &thrown) {
        QVERIFY2(!error.isEmpty(), qPrintable(thrown.message()));
        QVERIFY2(thrown.message().startsWith(error), qPrintable(thrown.message()));
    }
}

void TestSocketIoPacket::socketIoParse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("nsp");
    // -1 stands for "no id", because 0 is a valid acknowledgement id, as the row "ack, several
    // arguments" shows.
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("attachments");

    using T = sio::PacketType;
    const QString root = QStringLiteral("/");
    // An empty error marks a row that must parse.
    const QString ok;

    QTest::newRow("connect answer") << QByteArray(R"(0{"sid":"abc"})") << ok << int(T::Connect) << root << qint64(-1)
                                    << QByteArray(R"({"sid":"abc"})") << 0;
    QTest::newRow("connect, no payload") << QByteArray("0") << ok << int(T::Connect) << root << qint64(-1) << QByteArray()
                                         << 0;
    QTest::newRow("disconnect") << QByteArray("1") << ok << int(T::Disconnect) << root << qint64(-1) << QByteArray() << 0;
    QTest::newRow("event") << QByteArray(R"(2["chat",{"text":"hi"}])") << ok << int(T::Event) << root << qint64(-1)
                           << QByteArray(R"(["chat",{"text":"hi"}])") << 0;
    QTest::newRow("event, name only") << QByteArray(R"(2["ping"])") << ok << int(T::Event) << root << qint64(-1)
                                      << QByteArray(R"(["ping"])") << 0;
    // The first digit is the type and the digits up to the payload are the id: `212[` reads as
    // type 2 with id 12.
    QTest::newRow("event with ack id") << QByteArray(R"(212["q",1])") << ok << int(T::Event) << root << qint64(12)
                                       << QByteArray(R"(["q",1])") << 0;
    // A namespace other than the root comes right after the type and ends at a comma; the id
    // follows it.
    QTest::newRow("event, other namespace") << QByteArray(R"(2/admin,7["x"])") << ok << int(T::Event) << "/admin"
                                            << qint64(7) << QByteArray(R"(["x"])") << 0;
    QTest::newRow("ack, several arguments") << QByteArray(R"(30[1,"two",null])") << ok << int(T::Ack) << root << qint64(0)
                                            << QByteArray(R"([1,"two",null])") << 0;
    QTest::newRow("ack, none") << QByteArray("35[]") << ok << int(T::Ack) << root << qint64(5) << QByteArray("[]") << 0;
    // The id is 2^53 - 1, the largest integer up to which a JavaScript number keeps every integer
    // distinct. The row "ack id past 2^53" goes one higher and must fail.
    QTest::newRow("largest ack id") << QByteArray("39007199254740991[]") << ok << int(T::Ack) << root
                                    << qint64(9007199254740991) << QByteArray("[]") << 0;
    QTest::newRow("connect error (v5)") << QByteArray(R"(4{"message":"nope"})") << ok << int(T::ConnectError) << root
                                        << qint64(-1) << QByteArray(R"({"message":"nope"})") << 0;
    // The payload may be a bare string as well as an object; the row "connect error with an array"
    // shows that an array is refused.
    QTest::newRow("connect error (v4 text)") << QByteArray(R"(4"nope")") << ok << int(T::ConnectError) << root
                                             << qint64(-1) << QByteArray(R"("nope")") << 0;
    // The number before the dash is the attachment count, so `51-` means type 5 with one
    // attachment. Parsing the header leaves the placeholder objects in the data as they came.
    QTest::newRow("binary event header") << QByteArray(R"(51-["f",{"_placeholder":true,"num":0}])") << ok
                                         << int(T::BinaryEvent) << root << qint64(-1)
                                         << QByteArray(R"(["f",{"_placeholder":true,"num":0}])") << 1;
    // The count comes before the id: `62-4[` is type 6, two attachments, id 4.
    QTest::newRow("binary ack header") << QByteArray(R"(62-4[{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])")
                                       << ok << int(T::BinaryAck) << root << qint64(4)
                                       << QByteArray(R"([{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])")
                                       << 2;

    const QByteArray none;
    QTest::newRow("empty") << QByteArray() << "empty Socket.IO packet" << 0 << root << qint64(-1) << none << 0;
    QTest::newRow("type 7") << QByteArray(R"(7["x"])") << "unknown Socket.IO packet type '7'" << 0 << root << qint64(-1)
                            << none << 0;
    QTest::newRow("type letter") << QByteArray("x") << "unknown Socket.IO packet type 'x'" << 0 << root << qint64(-1)
                                 << none << 0;
    QTest::newRow("bad JSON") << QByteArray(R"(2["x",)") << "invalid JSON" << 0 << root << qint64(-1) << none << 0;
    // Wrapped in brackets, this text would be a valid array of two elements, so a parser that
    // wraps the payload must also check that it got exactly one value.
    QTest::newRow("two JSON values") << QByteArray(R"(2["x"],["y"])") << "invalid JSON" << 0 << root << qint64(-1)
                                     << none << 0;
    QTest::newRow("event without payload") << QByteArray("2") << "Socket.IO EVENT payload is not an array" << 0 << root
                                           << qint64(-1) << none << 0;
    QTest::newRow("event payload is an object") << QByteArray(R"(2{"a":1})") << "Socket.IO EVENT payload is not an array"
                                                << 0 << root << qint64(-1) << none << 0;
    QTest::newRow("event payload is empty") << QByteArray("2[]") << "Socket.IO EVENT without an event name" << 0 << root
                                            << qint64(-1) << none << 0;
    QTest::newRow("event name is a number") << QByteArray("2[5]") << "Socket.IO EVENT without an event name" << 0 << root
                                            << qint64(-1) << none << 0;
    // Without a comma nothing separates the namespace from the payload, so the error expected is
    // the one for a missing array.
    QTest::newRow("namespace without comma") << QByteArray(R"(2/admin["x"])") << "Socket.IO EVENT payload is not an array"
                                             << 0 << root << qint64(-1) << none << 0;
    QTest::newRow("ack without id") << QByteArray("3[1]") << "Socket.IO ACK without an id" << 0 << root << qint64(-1)
                                    << none << 0;
    QTest::newRow("ack payload not an array") << QByteArray("31{}") << "Socket.IO ACK payload is not an array" << 0 << root
                                              << qint64(-1) << none << 0;
    QTest::newRow("ack id past 2^53") << QByteArray("39007199254740992[]") << "Socket.IO acknowledgement id out of range"
                                      << 0 << root << qint64(-1) << none << 0;
    // Thirty digits do not fit in a qint64, so the range check must also hold when the number
    // itself overflows.
    QTest::newRow("ack id of 30 digits") << QByteArray("3123456789012345678901234567890[]")
                                         << "Socket.IO acknowledgement id out of range" << 0 << root << qint64(-1) << none
                                         << 0;
    QTest::newRow("connect with a text") << QByteArray(R"(0"x")") << "Socket.IO CONNECT payload is not an object" << 0
                                         << root << qint64(-1) << none << 0;
    QTest::newRow("disconnect with payload") << QByteArray("1{}") << "Socket.IO DISCONNECT with a payload" << 0 << root
                                             << qint64(-1) << none << 0;
    QTest::newRow("connect error with an array") << QByteArray("4[1]") << "Socket.IO CONNECT_ERROR payload" << 0 << root
                                                 << qint64(-1) << none << 0;
    QTest::newRow("binary without count") << QByteArray(R"(5["x"])") << "binary Socket.IO packet without an attachment count"
                                          << 0 << root << qint64(-1) << none << 0;
    QTest::newRow("binary count without dash") << QByteArray("51") << "binary Socket.IO packet without an attachment count"
                                               << 0 << root << qint64(-1) << none << 0;
    QTest::newRow("binary, zero attachments") << QByteArray(R"(50-["x"])") << "binary Socket.IO packet without attachments"
                                              << 0 << root << qint64(-1) << none << 0;
    // `511-` reads as type 5 with 11 attachments, which is over the limit; the count of 2 in
    // "binary ack header" is still accepted.
    QTest::newRow("binary, too many") << QByteArray(R"(511-["x"])") << "binary Socket.IO packet announces too many" << 0
                                      << root << qint64(-1) << none << 0;
    // The count of 99999999999 does not fit in 32 bits. It has to give the same error as 11, not
    // wrap to a small number that would be accepted.
    QTest::newRow("binary, absurd count") << QByteArray(R"(599999999999-["x"])")
                                          << "binary Socket.IO packet announces too many" << 0 << root << qint64(-1) << none
                                          << 0;
}

void TestSocketIoPacket::socketIoParse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(int, type);
    QFETCH(QString, nsp);
    QFETCH(qint64, id);
    QFETCH(QByteArray, data);
    QFETCH(int, attachments);

    try {
        const sio::Packet packet = sio::parsePacket(text);
        QVERIFY2(error.isEmpty(), "accepted a malformed packet");
        QCOMPARE(int(packet.type), type);
        QCOMPARE(packet.nsp, nsp);
        QCOMPARE(packet.id, id);
        // Both sides are compared as JSON values, so spacing and key order in a row do not matter.
        QCOMPARE(packet.data, json(data));
        QCOMPARE(packet.attachments, attachments);
    } catch (const PacketError &thrown) {
        QVERIFY2(!error.isEmpty(), qPrintable(thrown.message()));
        QVERIFY2(thrown.message().startsWith(error), qPrintable(thrown.message()));
    }
}

void TestSocketIoPacket::socketIoEncode_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("nsp");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QByteArray>("data");
    // The text is compared byte for byte. Objects in these rows have a single key, so the expected
    // text does not depend on the order in which keys are written.
    QTest::addColumn<QByteArray>("text");

    using T = sio::PacketType;
    const QString root = QStringLiteral("/");
    // With no payload and no id, only the type digit is written, and the root namespace is left
    // out.
    QTest::newRow("connect") << int(T::Connect) << root << qint64(-1) << QByteArray() << QByteArray("0");
    QTest::newRow("connect with auth") << int(T::Connect) << root << qint64(-1) << QByteArray(R"({"token":"t"})")
                                       << QByteArray(R"(0{"token":"t"})");
    QTest::newRow("disconnect") << int(T::Disconnect) << root << qint64(-1) << QByteArray() << QByteArray("1");
    QTest::newRow("event") << int(T::Event) << root << qint64(-1) << QByteArray(R"(["a",{"b":[1,2.5,null,true]}])")
                           << QByteArray(R"(2["a",{"b":[1,2.5,null,true]}])");
    // Id 0 must be written out. An encoder that treated 0 as "no id" would give `2["a"]`, and the
    // sender would get no acknowledgement.
    QTest::newRow("event with ack id 0") << int(T::Event) << root << qint64(0) << QByteArray(R"(["a"])")
                                         << QByteArray(R"(20["a"])");
    // An empty argument list is still written as `[]`; the parser refuses an ACK whose payload is
    // not an array.
    QTest::newRow("ack, no arguments") << int(T::Ack) << root << qint64(41) << QByteArray("[]") << QByteArray("341[]");
    QTest::newRow("other namespace") << int(T::Event) << "/admin" << qint64(3) << QByteArray(R"(["a"])")
                                     << QByteArray(R"(2/admin,3["a"])");
    QTest::newRow("connect error as text") << int(T::ConnectError) << root << qint64(-1) << QByteArray(R"("no")")
                                           << QByteArray(R"(4"no")");
    // Non-ASCII characters stay as raw UTF-8 bytes, while the quote and the newline are written as
    // JSON escapes.
    QTest::newRow("non-ASCII and escapes") << int(T::Event) << root << qint64(-1)
                                           << QByteArray("[\"caf\xc3\xa9\",\"a\\\"b\\n\"]")
                                           << QByteArray("2[\"caf\xc3\xa9\",\"a\\\"b\\n\"]");
}

void TestSocketIoPacket::socketIoEncode()
{
    QFETCH(int, type);
    QFETCH(QString, nsp);
    QFETCH(qint64, id);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, text);

    // The attachment count is not given here; no row uses a binary type.
    sio::Packet packet{sio::PacketType(type), nsp, id, json(data)};
    QCOMPARE(sio::encodePacket(packet), text);
    // The expected text has just been found equal to the encoder's output, so parsing it completes
    // the round trip.
    QCOMPARE(sio::parsePacket(text), packet);
}

void TestSocketIoPacket::reconnectionDelay_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("factor");
    // The random number is an input rather than drawn inside the function, which is what makes
    // exact delays testable.
    QTest::addColumn<double>("random");
    QTest::addColumn<int>("delay");

    // At the client defaults: 1000 ms doubling to at most 5000 ms, randomized by half.
    QTest::newRow("first, no jitter drawn") << 0 << 0.5 << 0.0 << 1000;
    // The deviation is delay times factor times random: 1000 * 0.5 * 0.35 = 175, here added. In
    // the jittered rows an odd first decimal of the random number adds the deviation and an even
    // one subtracts it, so 0.25 gives 1000 - 125 = 875 in the next row.
    QTest::newRow("first, drawn up") << 0 << 0.5 << 0.35 << 1175;
    QTest::newRow("first, drawn down") << 0 << 0.5 << 0.25 << 875;
    QTest::newRow("second, drawn down") << 1 << 0.5 << 0.25 << 1750;
    // The third attempt starts from 1000 * 2 * 2 = 4000, and 4000 * 0.5 * 0.8 = 1600 is taken off.
    QTest::newRow("third, far down") << 2 << 0.5 << 0.8 << 2400;
    // 4000 + 1100 = 5100, so the cap must be applied after the jitter; capping only before it
    // would let 5100 through.
    QTest::newRow("third, drawn up past the cap") << 2 << 0.5 << 0.55 << 5000;
    QTest::newRow("without randomization") << 2 << 0.0 << 0.35 << 4000;
    QTest::newRow("capped") << 10 << 0.5 << 0.0 << 5000;
    // Doubling past any floating-point range must still give the cap, never 0.
    QTest::newRow("thousandth, drawn down") << 1100 << 0.5 << 0.0 << 5000;
    // 2^1100 is beyond a double and becomes infinity. With the random number 0 of the row above,
    // the deviation is then zero times infinity, which is NaN, and a plain minimum or integer
    // conversion cannot be relied on to turn that into the cap.
    QTest::newRow("thousandth, drawn up") << 1100 << 0.5 << 0.99 << 5000;
    // A negative attempt number counts as the first attempt, so the result is the base delay and
    // not a fraction of it.
    QTest::newRow("attempt counter wrapped") << INT_MIN << 0.5 << 0.0 << 1000;
}

void TestSocketIoPacket::reconnectionDelay()
{
    QFETCH(int, attempt);
    QFETCH(double, factor);
    QFETCH(double, random);
    QFETCH(int, delay);

    QCOMPARE(reconnectionDelayMs(attempt, 1000, 5000, factor, random), delay);
}

} // namespace corvane::socketio

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(corvane::socketio::TestSocketIoPacket)
#include "test_socketio_packet.moc"
