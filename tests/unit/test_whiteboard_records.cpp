/*
 * Checks how whiteboard points, strokes and snapshots are read from JSON maps and written back,
 * and how colours and board positions are converted. Reading is lenient with numbers, which are
 * clamped or replaced by defaults, and strict with ids and lists, where a wrong type throws
 * DataTypeError. Writing changes nothing, so a record survives the round trip if its values lie
 * within the reading ranges. The tables hold JSON as text, so the parser is part of what is
 * tested.
 */
#include "models/whiteboard.h"
#include "platform/async/errors.h"
#include "platform/async/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <limits>

namespace corvane {

class TestWhiteboardRecords : public QObject {
    Q_OBJECT

private slots:
    void pointReading_data();
    void pointReading();
    void strokeReading_data();
    void strokeReading();
    void snapshotReading_data();
    void snapshotReading();
    void wrongTypesFail_data();
    void wrongTypesFail();
    void writingKeepsEveryKeyAndValue();
    void roundTripThroughText();
    void copyWithKeepsAllButThePoints();
    void color_data();
    void color();
    void fromOffset_data();
    void fromOffset();
};

namespace {

// Expected maps are compared as parsed objects, so key order and spacing in the literal do not
// matter.
QJsonObject json(const char *text)
{
    return parseJsonObject(QByteArray(text));
}

} // namespace

// Coordinates end up between 0 and 1, and anything that is not a number counts as 0.
void TestWhiteboardRecords::pointReading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");

    QTest::newRow("inside") << QByteArray(R"({"x": 0.25, "y": 0.75})") << 0.25 << 0.75;
    QTest::newRow("clamped") << QByteArray(R"({"x": 1.7, "y": -3})") << 1.0 << 0.0;
    QTest::newRow("integers") << QByteArray(R"({"x": 1, "y": 0})") << 1.0 << 0.0;
    // Text is not converted: "0.5" gives 0, the same as the missing y.
    QTest::newRow("text x, no y") << QByteArray(R"({"x": "0.5"})") << 0.0 << 0.0;
    QTest::newRow("null and boolean") << QByteArray(R"({"x": null, "y": true})") << 0.0 << 0.0;
    QTest::newRow("empty") << QByteArray("{}") << 0.0 << 0.0;
    QTest::newRow("huge") << QByteArray(R"({"x": 1e300, "y": -1e300})") << 1.0 << 0.0;
}

void TestWhiteboardRecords::pointReading()
{
    QFETCH(QByteArray, text);
    QFETCH(double, x);
    QFETCH(double, y);
    // The constructor does not clamp, so the expected columns have to hold the clamped values
    // already.
    QCOMPARE(WhiteboardPoint::fromMap(parseJsonObject(text)), WhiteboardPoint(x, y));
}

void TestWhiteboardRecords::strokeReading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("authorId");
    QTest::addColumn<qint64>("colorValue");
    QTest::addColumn<double>("widthFactor");
    QTest::addColumn<QList<WhiteboardPoint>>("points");

    const qint64 black = 0xFF000000;
    const QList<WhiteboardPoint> none;
    const QList<WhiteboardPoint> one{{0.5, 0.25}};

    // 4294901760 is 0xFFFF0000. The second point shows the point rules at work inside a stroke:
    // 1.5 is clamped to 1 and the text "a" becomes 0.
    QTest::newRow("complete")
        << QByteArray(R"({"id": "s1", "authorId": "p1", "color": 4294901760, "widthFactor": 0.01,
                          "points": [{"x": 0.5, "y": 0.25}, {"x": 1.5, "y": "a"}]})")
        << "s1" << "p1" << qint64(0xFFFF0000) << 0.01 << QList<WhiteboardPoint>{{0.5, 0.25}, {1.0, 0.0}};
    // Defines the defaults: empty id and author, opaque black, a width of 0.0045 and no points.
    // The rows below change one or two keys and expect these values for the rest.
    QTest::newRow("empty object") << QByteArray("{}") << "" << "" << black << 0.0045 << none;
    QTest::newRow("null id and author") << QByteArray(R"({"id": null, "authorId": null})") << "" << "" << black
                                        << 0.0045 << none;

    QTest::newRow("fractional color") << QByteArray(R"({"color": 255.9})") << "" << "" << qint64(255) << 0.0045 << none;
    // Fractions are cut off towards zero; rounding down would give -256.
    QTest::newRow("negative fractional color")
        << QByteArray(R"({"color": -255.9})") << "" << "" << qint64(-255) << 0.0045 << none;
    QTest::newRow("text color") << QByteArray(R"({"color": "0xFF00FF00"})") << "" << "" << black << 0.0045 << none;
    QTest::newRow("null color") << QByteArray(R"({"color": null})") << "" << "" << black << 0.0045 << none;
    QTest::newRow("32-bit color") << QByteArray(R"({"color": 4294967295})") << "" << "" << qint64(4294967295)
                                  << 0.0045 << none;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; passing through one would give
    // ...992. The integer therefore has to be read directly.
    QTest::newRow("color wider than a double's mantissa")
        << QByteArray(R"({"color": 9007199254740993})") << "" << "" << qint64(9007199254740993) << 0.0045 << none;
    // Numbers beyond the 64-bit range stop at its ends. Converting such a double to an integer
    // directly would be undefined behaviour in C++.
    QTest::newRow("color above any integer") << QByteArray(R"({"color": 1e300})") << "" << ""
                                             << std::numeric_limits<qint64>::max() << 0.0045 << none;
    QTest::newRow("color below any integer") << QByteArray(R"({"color": -1e300})") << "" << ""
                                             << std::numeric_limits<qint64>::min() << 0.0045 << none;

    // Numeric widths are clamped to the range 0.001 to 0.2, so 0 becomes the lower bound and not
    // the default, which is kept for values that are not numbers.
    QTest::newRow("width 0") << QByteArray(R"({"widthFactor": 0})") << "" << "" << black << 0.001 << none;
    QTest::newRow("width 5") << QByteArray(R"({"widthFactor": 5})") << "" << "" << black << 0.2 << none;
    QTest::newRow("text width") << QByteArray(R"({"widthFactor": "0.1"})") << "" << "" << black << 0.0045 << none;

    QTest::newRow("null points") << QByteArray(R"({"points": null})") << "" << "" << black << 0.0045 << none;
    // Entries that are not objects are dropped one by one, leaving the last of the six. A "points"
    // value that is itself no list throws instead, see wrongTypesFail_data().
    QTest::newRow("foreign point entries skipped")
        << QByteArray(R"({"points": [1, "a", null, [], true, {"x": 0.5, "y": 0.25}]})") << "" << "" << black
        << 0.0045 << one;
}

void TestWhiteboardRecords::strokeReading()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, id);
    QFETCH(QString, authorId);
    QFETCH(qint64, colorValue);
    QFETCH(double, widthFactor);
    QFETCH(QList<WhiteboardPoint>, points);

    const WhiteboardStroke stroke = WhiteboardStroke::fromMap(parseJsonObject(text));
    QCOMPARE(stroke.id(), id);
    QCOMPARE(stroke.authorId(), authorId);
    QCOMPARE(stroke.colorValue(), colorValue);
    QCOMPARE(stroke.widthFactor(), widthFactor);
    QCOMPARE(stroke.points(), points);
}

// Snapshots drop strokes without an id, while a stroke read on its own may have an empty one.
void TestWhiteboardRecords::snapshotReading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("isOpen");
    QTest::addColumn<QStringList>("strokeIds");

    QTest::newRow("empty object") << QByteArray("{}") << false << QStringList();
    QTest::newRow("open") << QByteArray(R"({"isOpen": true, "strokes": []})") << true << QStringList();
    // No conversion to boolean takes place: the text "true" and the number 1 both leave the board
    // closed.
    QTest::newRow("text true is closed") << QByteArray(R"({"isOpen": "true"})") << false << QStringList();
    QTest::newRow("number 1 is closed") << QByteArray(R"({"isOpen": 1})") << false << QStringList();
    QTest::newRow("null strokes") << QByteArray(R"({"isOpen": false, "strokes": null})") << false << QStringList();
    // Three entries, one survivor: the first is a valid stroke but has no id, and the number is no
    // stroke at all.
    QTest::newRow("stroke without id, number, valid stroke")
        << QByteArray(R"({"strokes": [{"color": 1}, 7, {"id": "s1"}]})") << false << QStringList{"s1"};
    QTest::newRow("empty and null ids dropped, order kept")
        << QByteArray(R"({"strokes": [{"id": "b"}, {"id": ""}, {"id": null}, "x", {"id": "a"}]})") << false
        << QStringList{"b", "a"};
}

void TestWhiteboardRecords::snapshotReading()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, isOpen);
    QFETCH(QStringList, strokeIds);

    const WhiteboardSnapshot snapshot = WhiteboardSnapshot::fromMap(parseJsonObject(text));
    QCOMPARE(snapshot.isOpen(), isOpen);
    QStringList ids;
    // Comparing the ids as a list checks both which strokes were kept and their order.
    for (const WhiteboardStroke &stroke : snapshot.strokes())
        ids.append(stroke.id());
    QCOMPARE(ids, strokeIds);
}

// A null or missing value is read as empty, as the tables above show; a value of another type in
// these places is an error.
void TestWhiteboardRecords::wrongTypesFail_data()
{
    QTest::addColumn<bool>("isSnapshot");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("number id") << false << QByteArray(R"({"id": 5})");
    QTest::newRow("object id") << false << QByteArray(R"({"id": {}})");
    QTest::newRow("boolean authorId") << false << QByteArray(R"({"id": "s1", "authorId": false})");
    QTest::newRow("array authorId") << false << QByteArray(R"({"authorId": []})");
    QTest::newRow("object points") << false << QByteArray(R"({"id": "s1", "points": {"x": 0.5}})");
    QTest::newRow("text points") << false << QByteArray(R"({"points": "[]"})");
    QTest::newRow("number points") << false << QByteArray(R"({"points": 0})");
    QTest::newRow("object strokes") << true << QByteArray(R"({"isOpen": true, "strokes": {}})");
    QTest::newRow("boolean strokes") << true << QByteArray(R"({"strokes": false})");
    // One bad stroke fails the whole snapshot; it is not skipped like an entry that is not an
    // object.
    QTest::newRow("bad stroke inside") << true << QByteArray(R"({"strokes": [{"id": "s1"}, {"id": 2}]})");
    // This stroke would be dropped for its missing id, yet the error still comes through: strokes
    // are read completely before those without an id are sorted out.
    QTest::newRow("bad points in a stroke without id")
        << true << QByteArray(R"({"strokes": [{"points": 3}]})");
}

void TestWhiteboardRecords::wrongTypesFail()
{
    QFETCH(bool, isSnapshot);
    QFETCH(QByteArray, text);
    const QJsonObject map = parseJsonObject(text);
    // The same wrong types are tried on both readers, because a snapshot must pass on the errors
    // of its strokes.
    if (isSnapshot)
        QVERIFY_THROWS_EXCEPTION(DataTypeError, WhiteboardSnapshot::fromMap(map));
    else
        QVERIFY_THROWS_EXCEPTION(DataTypeError, WhiteboardStroke::fromMap(map));
}

void TestWhiteboardRecords::writingKeepsEveryKeyAndValue()
{
    // Values outside the reading ranges are written as they are, and empty texts and
    // lists still appear under their keys.
    const WhiteboardStroke stroke(QString(), QString(), qint64(0x1FFFFFFFF), 5.0, {{1.5, -2.0}});
    QCOMPARE(stroke.toMap(), json(R"({"id": "", "authorId": "", "color": 8589934591, "widthFactor": 5,
                                      "points": [{"x": 1.5, "y": -2}]})"));
    // A default stroke writes the same defaults that reading an empty object yields; 4278190080 is
    // 0xFF000000.
    QCOMPARE(WhiteboardStroke().toMap(),
             json(R"({"id": "", "authorId": "", "color": 4278190080, "widthFactor": 0.0045, "points": []})"));
    QCOMPARE(WhiteboardSnapshot().toMap(), json(R"({"isOpen": false, "strokes": []})"));
    QCOMPARE(WhiteboardSnapshot(true, {stroke}).toMap(),
             (QJsonObject{{"isOpen", true}, {"strokes", QJsonArray{stroke.toMap()}}}));
}

void TestWhiteboardRecords::roundTripThroughText()
{
    // Every number lies inside the reading ranges, several right on a limit, so reading has no
    // reason to change them. The nine-digit fractions check that the text form keeps their
    // precision.
    const WhiteboardStroke first(QStringLiteral("u1-1"), QStringLiteral("p1"), qint64(4294967295), 0.0045,
                                 {{0.0, 1.0}, {0.123456789, 0.987654321}});
    const WhiteboardStroke second(QStringLiteral("u2-1"), QString(), qint64(0x80102030), 0.2, {{0.5, 0.5}});
    const WhiteboardSnapshot snapshot(true, {first, second});

    // Goes through real JSON text and not just through the map, so number formatting and parsing
    // are covered as well.
    const QByteArray text = QJsonDocument(snapshot.toMap()).toJson(QJsonDocument::Compact);
    QCOMPARE(WhiteboardSnapshot::fromMap(parseJsonObject(text)), snapshot);

    // A lone stroke keeps an empty id; only snapshots drop such strokes.
    const WhiteboardStroke anonymous = first.copyWith({{0.3, 0.4}});
    // copyWith() keeps the id, so the stroke without one has to be put together by hand from the
    // copy's other values.
    const WhiteboardStroke unnamed(QString(), QString(), anonymous.colorValue(), anonymous.widthFactor(),
                                   anonymous.points());
    const QByteArray strokeText = QJsonDocument(unnamed.toMap()).toJson(QJsonDocument::Compact);
    QCOMPARE(WhiteboardStroke::fromMap(parseJsonObject(strokeText)), unnamed);
}

void TestWhiteboardRecords::copyWithKeepsAllButThePoints()
{
    // Every field differs from its default, so one that the copy lost would show in the
    // comparison.
    const WhiteboardStroke stroke(QStringLiteral("s1"), QStringLiteral("p1"), qint64(0x11223344), 0.05, {{0.1, 0.2}});
    const QList<WhiteboardPoint> points{{0.3, 0.4}, {0.5, 0.6}};
    QCOMPARE(stroke.copyWith(points),
             WhiteboardStroke(QStringLiteral("s1"), QStringLiteral("p1"), qint64(0x11223344), 0.05, points));
}

// The value is read as 0xAARRGGBB from its lowest 32 bits: 0x80FF4020 gives alpha 0x80, red 0xFF,
// green 0x40 and blue 0x20.
void TestWhiteboardRecords::color_data()
{
    QTest::addColumn<qint64>("colorValue");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");

    QTest::newRow("opaque black") << qint64(0xFF000000) << 255 << 0 << 0 << 0;
    QTest::newRow("channels") << qint64(0x80FF4020) << 0x80 << 0xFF << 0x40 << 0x20;
    QTest::newRow("transparent") << qint64(0x00123456) << 0 << 0x12 << 0x34 << 0x56;
    // The leading 0x7A lies above bit 31 and has no effect, so the channels equal those of the
    // "channels" row.
    QTest::newRow("higher bits ignored") << qint64(0x7A80FF4020) << 0x80 << 0xFF << 0x40 << 0x20;
    // -1 has all bits set, so each channel is 255. The lowest integer has bit 63 alone, so its
    // lower 32 bits are zero.
    QTest::newRow("negative") << qint64(-1) << 255 << 255 << 255 << 255;
    QTest::newRow("lowest integer") << std::numeric_limits<qint64>::min() << 0 << 0 << 0 << 0;
}

void TestWhiteboardRecords::color()
{
    QFETCH(qint64, colorValue);
    QFETCH(int, alpha);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);

    const QColor color = WhiteboardStroke(QString(), QString(), colorValue, 0.0045, {}).color();
    // QColor's equality also compares the colour model, so this pins plain sRGB.
    QCOMPARE(color, QColor(red, green, blue, alpha));
}

// A position is divided by the board size and clamped to 0 to 1: (100, 150) on 400 x 200 gives
// (0.25, 0.75), and -20 gives 0.
void TestWhiteboardRecords::fromOffset_data()
{
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<QSizeF>("boardSize");
    QTest::addColumn<WhiteboardPoint>("point");

    QTest::newRow("left of the board") << QPointF(-20, 50) << QSizeF(400, 200) << WhiteboardPoint(0, 0.25);
    QTest::newRow("inside") << QPointF(100, 150) << QSizeF(400, 200) << WhiteboardPoint(0.25, 0.75);
    QTest::newRow("beyond the far corner") << QPointF(401, 999) << QSizeF(400, 200) << WhiteboardPoint(1, 1);
    // A side of zero or less is replaced by 1, which avoids dividing by zero: 0.5 / 1 stays 0.5.
    QTest::newRow("zero width counts as 1") << QPointF(0.5, 50) << QSizeF(0, 200) << WhiteboardPoint(0.5, 0.25);
    QTest::newRow("negative height counts as 1") << QPointF(100, 0.75) << QSizeF(400, -10)
                                                 << WhiteboardPoint(0.25, 0.75);
    // A default QSizeF is -1 x -1, so both sides count as 1: 3 is clamped to 1 and -3 to 0.
    QTest::newRow("empty board") << QPointF(3, -3) << QSizeF() << WhiteboardPoint(1, 0);
}

void TestWhiteboardRecords::fromOffset()
{
    QFETCH(QPointF, position);
    QFETCH(QSizeF, boardSize);
    QFETCH(WhiteboardPoint, point);

    const WhiteboardPoint result = WhiteboardPoint::fromOffset(position, boardSize);
    // Comparing the axes separately makes a failure name the one that is wrong.
    QCOMPARE(result.x(), point.x());
    QCOMPARE(result.y(), point.y());
    // The way back is checked on real boards alone, since for an empty one the side of 1 used in
    // the division is not the size passed to toOffset().
    if (boardSize.width() > 0 && boardSize.height() > 0) {
        // Positions off the board come back on its edge: (-20, 50) returns as (0, 50) and (401,
        // 999) as (400, 200).
        const QPointF onBoard(std::clamp(position.x(), 0.0, boardSize.width()),
                              std::clamp(position.y(), 0.0, boardSize.height()));
        QCOMPARE(result.toOffset(boardSize), onBoard);
    }
}

} // namespace corvane

// Records, JSON and QColor values need no GUI application, so the lighter main function is enough.
QTEST_GUILESS_MAIN(corvane::TestWhiteboardRecords)
#include "test_whiteboard_records.moc"
