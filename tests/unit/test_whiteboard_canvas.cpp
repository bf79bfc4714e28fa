/*
 * Drives the whiteboard's controller and painter through lists of steps and checks the strokes
 * held, the cached paths and the pixels painted. The controller holds committed strokes, one local
 * and several remote in-progress strokes, plus a path cache keyed by stroke id; the painter reads
 * them and keeps a layer of the committed strokes between paints. Most tests build their steps in
 * a _data slot, run them with apply(), and paint through render() into an image, with no window.
 * The last test uses a real window to check that controller changes lead to a repaint.
 */
#include "app/whiteboard_canvas.h"
#include "support/ui_window.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

namespace corvane {

namespace {

// Each value stands for one controller call in apply(). Commit, Remote and Local take exactly one
// stroke, Snapshot takes any number, and the two clearing operations take none.
enum class Op { Commit, Remote, Local, Snapshot, ClearAll, ClearTransient };

// One controller operation with the strokes it is handed.
struct Step {
    Op op;
    // Must not be empty for Commit, Remote and Local, since apply() reads first() without
    // checking.
    QList<WhiteboardStroke> strokes;
};

// Colours are 0xAARRGGBB. They are held in 64 bits because 0xFF000000 does not fit a signed 32-bit
// integer. All four are opaque, so where strokes cross, the pixel has exactly the colour of the
// topmost one.
constexpr qint64 black = 0xFF000000;
constexpr qint64 red = 0xFFDC2626;
constexpr qint64 green = 0xFF059669;
constexpr qint64 blue = 0xFF2563EB;

// A zigzag of `pointCount` points across the board; `shift` moves it down, so that two
// strokes with the same id and count can still be told apart by their paths.
WhiteboardStroke stroke(const QString &id, int pointCount, qint64 color = black, qreal widthFactor = 0.0045,
                        qreal shift = 0)
{
    QList<WhiteboardPoint> points;
    // For three points x runs 0.1, 0.5, 0.9 and y runs 0.3, 0.5, 0.3. The divisor is at least 1,
    // so that a single point lands at 0.1 and not at 0 divided by 0.
    for (int i = 0; i < pointCount; ++i)
        points.append(WhiteboardPoint(0.1 + 0.8 * i / std::max(1, pointCount - 1), 0.3 + 0.2 * (i % 2) + shift));
    return WhiteboardStroke(id, QString(), color, widthFactor, points);
}

// A thick bar through the board's centre, horizontal or vertical.
WhiteboardStroke bar(const QString &id, qint64 color, Qt::Orientation orientation)
{
    // Both orientations pass through (0.5, 0.5), so a horizontal and a vertical bar overlap at the
    // centre, where the tests read one pixel to learn which is on top.
    const QList<WhiteboardPoint> points = orientation == Qt::Horizontal
                                              ? QList<WhiteboardPoint>{{0.2, 0.5}, {0.8, 0.5}}
                                              : QList<WhiteboardPoint>{{0.5, 0.2}, {0.5, 0.8}};
    return WhiteboardStroke(id, QString(), color, 0.05, points);
}

// These helpers keep the tables short and give each operation the number of strokes that apply()
// expects.
Step commit(const WhiteboardStroke &s) { return {Op::Commit, {s}}; }
Step remote(const WhiteboardStroke &s) { return {Op::Remote, {s}}; }
Step local(const WhiteboardStroke &s) { return {Op::Local, {s}}; }
Step snapshot(const QList<WhiteboardStroke> &strokes) { return {Op::Snapshot, strokes}; }
Step clearAll() { return {Op::ClearAll, {}}; }
Step clearTransient() { return {Op::ClearTransient, {}}; }

// Makes exactly one controller call per step, in list order. operations() relies on this when it
// compares the number of changed() signals with the number of steps.
void apply(WhiteboardCanvasController &controller, const QList<Step> &steps)
{
    for (const Step &step : steps) {
        switch (step.op) {
        case Op::Commit:
            controller.commitStroke(step.strokes.first());
            break;
        case Op::Remote:
            controller.upsertRemoteActiveStroke(step.strokes.first());
            break;
        case Op::Local:
            controller.setLocalActiveStroke(step.strokes.first());
            break;
        case Op::Snapshot:
            controller.replaceCommittedStrokes(step.strokes);
            break;
        case Op::ClearAll:
            controller.clearAllStrokes();
            break;
        case Op::ClearTransient:
            controller.clearTransientStrokes();
            break;
        }
    }
}

// "a2 b3": each stroke's id and number of points, which tells the versions of a stroke apart.
QString describe(const QList<WhiteboardStroke> &strokes)
{
    QStringList parts;
    for (const WhiteboardStroke &s : strokes)
        parts.append(s.id() + QString::number(s.points().size()));
    // An empty list gives an empty string, which is what the tables expect for "no strokes".
    return parts.join(QLatin1Char(' '));
}

// The path the controller should return, built independently of its cache: straight lines through
// the points, scaled to the board. The stroke needs at least one point, because first() is read
// unchecked.
QPainterPath expectedPath(const WhiteboardStroke &s, QSizeF boardSize)
{
    QPainterPath path;
    path.moveTo(s.points().first().toOffset(boardSize));
    for (qsizetype i = 1; i < s.points().size(); ++i)
        path.lineTo(s.points().at(i).toOffset(boardSize));
    return path;
}

// What the scene graph does with a painted item: a transparent image of the board in
// device pixels, painted through `paint`.
QImage render(WhiteboardPainter &painter, QSizeF boardSize, qreal devicePixelRatio = 1)
{
    // The item has no window or parent layout here, so its size has to be set before paint() is
    // called.
    painter.setSize(boardSize);
    // Fractional sizes are rounded up so that the board's last partial pixel has room: 301 x 201
    // at ratio 1.5 is 451.5 x 301.5 and gives an image of 452 x 302.
    QImage image(qCeil(boardSize.width() * devicePixelRatio), qCeil(boardSize.height() * devicePixelRatio),
                 QImage::Format_ARGB32_Premultiplied);
    // Lets the painter work in board coordinates while the image has more pixels. It must be set
    // before the QPainter is opened on the image.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage has undefined contents. Starting fully transparent also means that alphaSum()
    // counts nothing but what was painted.
    image.fill(Qt::transparent);
    {
        // The inner scope closes this QPainter before the image is returned.
        QPainter imagePainter(&image);
        painter.paint(&imagePainter);
    }
    return image;
}

// The painted area of an image in pixels, antialiased edges counting by their coverage.
double alphaSum(const QImage &image, QRect area)
{
    // A fully covered pixel adds 1 and a half-covered one about 0.5. QRect's bottom() and right()
    // are the last row and column inside the rectangle, hence the <= in both loops.
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qAlpha(image.pixel(x, y)) / 255.0;
    }
    return sum;
}

} // namespace

} // namespace corvane

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// namespace is closed and reopened around it. Both types are used as table columns below.
Q_DECLARE_METATYPE(corvane::Op)
Q_DECLARE_METATYPE(QList<corvane::Step>)

namespace corvane {

// Each test creates its own controllers and painters, so the slots depend on no state left by an
// earlier one. A _data slot runs before the slot it is named after and supplies its rows.
class TestWhiteboardCanvas : public QObject {
    Q_OBJECT

private slots:
    void operations_data();
    void operations();
    void storesCopiesOfItsOwn_data();
    void storesCopiesOfItsOwn();
    void pathCache_data();
    void pathCache();
    void penWidth_data();
    void penWidth();
    void paintOrder_data();
    void paintOrder();
    void incrementalLayerMatchesFullRedraw_data();
    void incrementalLayerMatchesFullRedraw();
    void committedLayerIsSharpAtEveryPixelRatio_data();
    void committedLayerIsSharpAtEveryPixelRatio();
    void resizeCachesEveryPathAtTheNewSize();
    void repaintsWhenTheControllerChanges();
};

// The expected columns use the notation of describe(). Repeated ids get different point counts, so
// that the string shows which version was kept and where it stands.
void TestWhiteboardCanvas::operations_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("committed");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("active");

    QTest::newRow("final strokes without partials are appended")
        << QList<Step>{commit(stroke("a", 1)), commit(stroke("b", 2))} << "a1 b2" << "" << "" << "";
    // The list goes a1, b1, c1, and the second commit of "a" turns it into a3, b1, c1. Removing
    // and appending would give b1 c1 a3 and bring the stroke to the top of the drawing.
    QTest::newRow("a committed id again replaces in place, not on top")
        << QList<Step>{commit(stroke("a", 1)), commit(stroke("b", 1)), commit(stroke("c", 1)), commit(stroke("a", 3))}
        << "a3 b1 c1" << "" << "" << "";
    // The commit of "r" ends the remote stroke of that id alone: r2 leaves the remote list, r4
    // joins the committed one and s1 is untouched.
    QTest::newRow("a remote final leaves the in-progress strokes")
        << QList<Step>{remote(stroke("r", 2)), remote(stroke("s", 1)), commit(stroke("r", 4))} << "r4" << "s1" << ""
        << "s1";
    QTest::newRow("committing the local stroke ends it")
        << QList<Step>{local(stroke("l", 2)), commit(stroke("l", 5))} << "l5" << "" << "" << "";
    QTest::newRow("committing another id keeps the local stroke")
        << QList<Step>{local(stroke("l", 2)), commit(stroke("x", 1))} << "x1" << "" << "l2" << "l2";
    // Order among remote strokes is that of their first update: r1, s1, then r3 in the place of
    // r1.
    QTest::newRow("a remote update keeps its first place")
        << QList<Step>{remote(stroke("r", 1)), remote(stroke("s", 1)), remote(stroke("r", 3))} << "" << "r3 s1" << ""
        << "r3 s1";
    // There is one local slot, so "m" takes the place of "l" although the ids differ. The active
    // list starts with the local stroke even when a remote one came first.
    QTest::newRow("the local stroke is replaced, and painted before the remote ones")
        << QList<Step>{remote(stroke("r", 1)), local(stroke("l", 1)), remote(stroke("s", 2)), local(stroke("m", 2))}
        << "" << "r1 s2" << "m2" << "m2 r1 s2";
    // The snapshot replaces the committed list, so a1 is gone, and r1 goes with it. The local
    // stroke l2 is the one thing that survives.
    QTest::newRow("a snapshot keeps the local stroke and drops the remote ones")
        << QList<Step>{commit(stroke("a", 1)), local(stroke("l", 2)), remote(stroke("r", 1)),
                       snapshot({stroke("b", 1), stroke("c", 2)})}
        << "b1 c2" << "" << "l2" << "l2";
    // Unlike a commit, a snapshot does not merge by id: both versions of "a" stay, in the order
    // given.
    QTest::newRow("a snapshot keeps duplicate ids as sent")
        << QList<Step>{snapshot({stroke("a", 1), stroke("a", 2)})} << "a1 a2" << "" << "" << "";
    QTest::newRow("clearing all empties everything")
        << QList<Step>{commit(stroke("a", 1)), local(stroke("l", 2)), remote(stroke("r", 1)), clearAll()} << ""
        << "" << "" << "";
    QTest::newRow("clearing the transient strokes keeps the committed ones")
        << QList<Step>{commit(stroke("a", 1)), local(stroke("l", 2)), remote(stroke("r", 1)), clearTransient()}
        << "a1" << "" << "" << "";
    // Nothing changes in these three steps, yet each is still expected to emit changed(), as the
    // signal count in operations() shows.
    QTest::newRow("operations on an empty controller")
        << QList<Step>{clearAll(), clearTransient(), snapshot({})} << "" << "" << "" << "";
}

void TestWhiteboardCanvas::operations()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QString, committed);
    QFETCH(QString, remote);
    QFETCH(QString, local);
    QFETCH(QString, active);

    WhiteboardCanvasController controller;
    // Has to be connected before the steps run, or their signals would be missed.
    QSignalSpy changed(&controller, &WhiteboardCanvasController::changed);
    apply(controller, steps);

    QCOMPARE(describe(controller.committedStrokes()), committed);
    QCOMPARE(describe(controller.remoteActiveStrokes()), remote);
    // Having no local stroke is mapped to an empty string, so that one column covers both cases.
    QCOMPARE(controller.localActiveStroke() ? describe({*controller.localActiveStroke()}) : QString(), local);
    QCOMPARE(describe(controller.activeStrokes()), active);
    // One signal per operation, including those that move a stroke from one list to another: a
    // commit that also ends an in-progress stroke counts once.
    QCOMPARE(changed.size(), steps.size());
}

// The four operations that hand over strokes; the clearing ones store nothing.
void TestWhiteboardCanvas::storesCopiesOfItsOwn_data()
{
    QTest::addColumn<Op>("op");

    QTest::newRow("commit") << Op::Commit;
    QTest::newRow("remote update") << Op::Remote;
    QTest::newRow("local update") << Op::Local;
    QTest::newRow("snapshot") << Op::Snapshot;
}

// The one drawing the stroke goes on appending to its points; what the controller
// holds must not follow, nor share the caller's list.
void TestWhiteboardCanvas::storesCopiesOfItsOwn()
{
    QFETCH(Op, op);

    QList<WhiteboardPoint> points{{0.1, 0.1}, {0.2, 0.2}};
    const WhiteboardStroke drawn(QStringLiteral("s"), QString(), red, 0.0045, points);
    WhiteboardCanvasController controller;
    apply(controller, {{op, {drawn}}});

    // Joining both lists finds the stroke wherever the operation put it, and the size check shows
    // that it is held in one place.
    const QList<WhiteboardStroke> held = controller.committedStrokes() + controller.activeStrokes();
    QCOMPARE(held.size(), 1);
    // QList shares its buffer between plain copies, so equal contents would prove nothing.
    // Different buffer addresses show that the points were really copied.
    QVERIFY(held.first().points().constData() != drawn.points().constData());

    // Changes the caller's list both by growing it and by overwriting its first point. The held
    // stroke must still equal the two-point one handed over.
    points.append(WhiteboardPoint(0.3, 0.3));
    points[0] = WhiteboardPoint(0.9, 0.9);
    const QList<WhiteboardStroke> after = controller.committedStrokes() + controller.activeStrokes();
    QCOMPARE(after.first(), drawn);
}

// "before" runs ahead of the first path lookup and "between" runs after it. The point count and
// size belong to the second lookup, and "cached" says whether that one must return the first path
// again.
void TestWhiteboardCanvas::pathCache_data()
{
    QTest::addColumn<QList<Step>>("before");
    QTest::addColumn<QList<Step>>("between");
    QTest::addColumn<int>("pointCount");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<bool>("cached");

    const QSizeF board(1000, 600);
    const WhiteboardStroke a = stroke("a", 3);
    const QList<Step> none;

    QTest::newRow("same point count and size") << none << none << 3 << board << true;
    QTest::newRow("another stroke's update") << none << QList<Step>{remote(stroke("b", 3))} << 3 << board << true;
    // The id alone is not enough for a hit: a cached path of 3 points does not serve a stroke of
    // 4.
    QTest::newRow("grown") << none << none << 4 << board << false;
    QTest::newRow("wider board") << none << none << 3 << QSizeF(1001, 600) << false;
    // Sizes are told apart down to fractions, here by half a pixel of height.
    QTest::newRow("taller board") << none << none << 3 << QSizeF(1000, 600.5) << false;
    // Any operation that hands over the id again drops its path, even with the same point count,
    // since the points may have moved. In the next rows the same holds for local updates, commits
    // and snapshots.
    QTest::newRow("remote update of the id") << none << QList<Step>{remote(a)} << 3 << board << false;
    QTest::newRow("local update of the id") << none << QList<Step>{local(a)} << 3 << board << false;
    QTest::newRow("commit of the id") << none << QList<Step>{commit(a)} << 3 << board << false;
    QTest::newRow("snapshot") << QList<Step>{commit(a)} << QList<Step>{snapshot({a})} << 3 << board << false;
    QTest::newRow("clearing all") << QList<Step>{commit(a)} << QList<Step>{clearAll(), commit(a)} << 3 << board
                                  << false;
    // Clearing transients keeps a path when a committed stroke holds its id and drops it
    // otherwise, including a path looked up for a stroke the controller does not hold.
    QTest::newRow("clearing transients keeps a committed stroke's path")
        << QList<Step>{commit(a)} << QList<Step>{clearTransient()} << 3 << board << true;
    QTest::newRow("clearing transients drops a remote stroke's path")
        << QList<Step>{remote(a)} << QList<Step>{clearTransient()} << 3 << board << false;
    QTest::newRow("clearing transients drops the local stroke's path")
        << QList<Step>{local(a)} << QList<Step>{clearTransient()} << 3 << board << false;
    QTest::newRow("clearing transients drops a path of no stroke held")
        << none << QList<Step>{clearTransient()} << 3 << board << false;
}

// A stroke of the same id whose points lie elsewhere tells a cached path from a new one.
void TestWhiteboardCanvas::pathCache()
{
    QFETCH(QList<Step>, before);
    QFETCH(QList<Step>, between);
    QFETCH(int, pointCount);
    QFETCH(QSizeF, size);
    QFETCH(bool, cached);

    const QSizeF board(1000, 600);
    const WhiteboardStroke first = stroke("a", 3);
    // Same id as the first stroke but moved down by 0.1, so y runs 0.4, 0.6, 0.4. If the path
    // comes back at 0.3, 0.5, 0.3, it came from the cache.
    const WhiteboardStroke probe = stroke("a", pointCount, black, 0.0045, 0.1);
    WhiteboardCanvasController controller;
    apply(controller, before);
    // This lookup fills the cache, so it has to stand between the two groups of steps.
    QCOMPARE(controller.resolveStrokePath(first, board), expectedPath(first, board));
    apply(controller, between);

    QCOMPARE(controller.resolveStrokePath(probe, size),
             cached ? expectedPath(first, board) : expectedPath(probe, size));
    // Whatever was built is what the next lookup finds.
    QCOMPARE(controller.resolveStrokePath(stroke("a", pointCount, black, 0.0045, 0.2), size),
             controller.resolveStrokePath(probe, size));
}

// The expected width is the factor times the board's shorter side, but at least 1: 0.0045 * 600 =
// 2.7 and 0.022 * 600 = 13.2, while 0.0045 * 100 = 0.45 is raised to 1. On the portrait board,
// using the height would give 22.
void TestWhiteboardCanvas::penWidth_data()
{
    QTest::addColumn<QSizeF>("board");
    QTest::addColumn<double>("widthFactor");
    QTest::addColumn<int>("pointCount");
    QTest::addColumn<double>("width");

    QTest::newRow("pen on 1000x600") << QSizeF(1000, 600) << 0.0045 << 2 << 2.7;
    QTest::newRow("eraser on 1000x600") << QSizeF(1000, 600) << 0.022 << 2 << 13.2;
    QTest::newRow("pen on 150x100, raised to 1 px") << QSizeF(150, 100) << 0.0045 << 2 << 1.0;
    QTest::newRow("portrait board: the width counts") << QSizeF(600, 1000) << 0.022 << 2 << 13.2;
    QTest::newRow("dot on 1000x600") << QSizeF(1000, 600) << 0.022 << 1 << 13.2;
    QTest::newRow("small pen dot") << QSizeF(1000, 600) << 0.0045 << 1 << 2.7;
    QTest::newRow("dot on 150x100, raised to 1 px") << QSizeF(150, 100) << 0.0045 << 1 << 1.0;
}

// Measured from the antialiased coverage: across the middle of a horizontal line its
// column holds the pen width; a dot's whole area is that of a circle of that diameter,
// less what the raster engine's polygon for a small circle cuts off (an octagon for the
// 2.7 px dot, 10 % less).
void TestWhiteboardCanvas::penWidth()
{
    QFETCH(QSizeF, board);
    QFETCH(double, widthFactor);
    QFETCH(int, pointCount);
    QFETCH(double, width);

    // The line runs from 0.2 to 0.8 of the width, so its ends stay far from the middle column that
    // is measured.
    const QList<WhiteboardPoint> points = pointCount == 1 ? QList<WhiteboardPoint>{{0.5, 0.5}}
                                                          : QList<WhiteboardPoint>{{0.2, 0.5}, {0.8, 0.5}};
    WhiteboardCanvasController controller;
    controller.commitStroke(WhiteboardStroke(QStringLiteral("s"), QString(), black, widthFactor, points));
    WhiteboardPainter painter;
    painter.setController(&controller);
    const QImage image = render(painter, board);

    if (pointCount == 1) {
        // The 2.7 px dot should cover about 5.73 pixels. The 15 % tolerance leaves room for the 10
        // % that the octagon loses.
        const double area = alphaSum(image, image.rect());
        const double circle = M_PI * width * width / 4;
        QVERIFY2(qAbs(area - circle) < 0.15 * circle, qPrintable(QString::number(area)));
    } else {
        // One pixel column, over the full height. For a 2.7 px pen the sum may be off by 0.158,
        // enough for rounded alpha values but far too little to confuse 0.45 with the 1 px
        // minimum.
        const double across = alphaSum(image, QRect(int(board.width() / 2), 0, 1, image.height()));
        QVERIFY2(qAbs(across - width) < 0.04 * width + 0.05, qPrintable(QString::number(across)));
    }
}

// The bars cross at the centre of the board, and "crossing" is the colour expected there, that of
// the stroke painted last.
void TestWhiteboardCanvas::paintOrder_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<qint64>("crossing");

    const auto across = [](const char *id, qint64 color) { return bar(QLatin1String(id), color, Qt::Horizontal); };
    const auto down = [](const char *id, qint64 color) { return bar(QLatin1String(id), color, Qt::Vertical); };

    QTest::newRow("a later committed stroke covers an earlier one")
        << QList<Step>{commit(across("a", red)), commit(down("b", blue))} << blue;
    // The green version takes the place of the red one below blue. If it were appended instead,
    // the crossing would be green.
    QTest::newRow("a stroke replaced in place stays below the later ones")
        << QList<Step>{commit(across("a", red)), commit(down("b", blue)), commit(across("a", green))} << blue;
    // The local stroke was set first and the red one committed later, yet green wins: the layers
    // decide before the order of arrival does.
    QTest::newRow("in-progress strokes cover committed ones that came later")
        << QList<Step>{local(across("l", green)), commit(down("b", red))} << green;
    QTest::newRow("remote in-progress strokes cover the local one")
        << QList<Step>{remote(across("r", blue)), local(down("l", green))} << blue;
    // "r" is updated after "s" arrived but keeps its first place, so blue still covers it.
    QTest::newRow("the first remote id stays below the later ones")
        << QList<Step>{remote(across("r", red)), remote(down("s", blue)), remote(across("r", green))} << blue;
}

void TestWhiteboardCanvas::paintOrder()
{
    QFETCH(QList<Step>, steps);
    QFETCH(qint64, crossing);

    WhiteboardCanvasController controller;
    apply(controller, steps);
    WhiteboardPainter painter;
    painter.setController(&controller);
    const QImage image = render(painter, QSizeF(400, 300));
    // On this 400 x 300 board the bars are 0.05 * 300 = 15 px wide, so the pixel lies well inside
    // both and no antialiased edge mixes into its colour.
    QCOMPARE(image.pixel(200, 150), QRgb(crossing));
}

// "change" is applied between two paints of one painter, and size and pixel ratio may change with
// it. The rows cover additions that could go on top of an existing layer as well as changes that
// make the old layer wrong.
void TestWhiteboardCanvas::incrementalLayerMatchesFullRedraw_data()
{
    QTest::addColumn<QList<Step>>("change");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<qreal>("ratioBefore");
    QTest::addColumn<qreal>("ratioAfter");

    const QSizeF board(320, 200);
    // Shifted by 0.15 and 0.03 * 200 = 6 px thick, so a stroke that reuses an id from the first
    // paint is clearly visible elsewhere.
    const auto changed = [](const char *id, int points, qint64 color) {
        return stroke(QLatin1String(id), points, color, 0.03, 0.15);
    };

    QTest::newRow("append") << QList<Step>{commit(changed("d", 4, blue))} << board << 1.0 << 1.0;
    // Both strokes arrive before the next paint, so adding just the newest one to the layer would
    // lose "d".
    QTest::newRow("appends between paints add up")
        << QList<Step>{commit(changed("d", 4, blue)), commit(changed("e", 2, red))} << board << 1.0 << 1.0;
    QTest::newRow("remote stroke finished")
        << QList<Step>{remote(changed("d", 2, blue)), commit(changed("d", 5, blue))} << board << 1.0 << 1.0;
    // Painting the new "b" over the old layer would leave the old blue one showing and put the
    // green one above "c".
    QTest::newRow("replace in place") << QList<Step>{commit(changed("b", 3, green))} << board << 1.0 << 1.0;
    QTest::newRow("replace the top stroke in place")
        << QList<Step>{commit(changed("c", 3, green))} << board << 1.0 << 1.0;
    // Three strokes before and three after: a painter that compared counts alone would keep the
    // outdated layer.
    QTest::newRow("snapshot of as many strokes")
        << QList<Step>{snapshot({stroke("a", 3, red, 0.03), changed("x", 3, green), stroke("c", 5, black, 0.03)})}
        << board << 1.0 << 1.0;
    // Four strokes instead of three look like one append by count, but the first has been
    // exchanged as well.
    QTest::newRow("snapshot of more strokes")
        << QList<Step>{snapshot({changed("x", 3, green), stroke("b", 4, blue, 0.03), stroke("c", 5, black, 0.03),
                                 changed("y", 2, red)})}
        << board << 1.0 << 1.0;
    QTest::newRow("cleared, then one appended")
        << QList<Step>{clearAll(), commit(changed("d", 4, blue))} << board << 1.0 << 1.0;
    // Nothing in the controller changes here or in the next row; the new size or ratio alone must
    // renew the layer.
    QTest::newRow("resize") << QList<Step>{} << QSizeF(500, 180) << 1.0 << 1.0;
    QTest::newRow("pixel ratio 2") << QList<Step>{} << board << 1.0 << 2.0;
    QTest::newRow("append at pixel ratio 1.5") << QList<Step>{commit(changed("d", 4, blue))} << board << 1.5 << 1.5;
}

// The same painter first paints the three strokes below, so that its committed layer
// exists, then paints after the change; a new painter draws everything from scratch.
void TestWhiteboardCanvas::incrementalLayerMatchesFullRedraw()
{
    QFETCH(QList<Step>, change);
    QFETCH(QSizeF, size);
    QFETCH(qreal, ratioBefore);
    QFETCH(qreal, ratioAfter);

    const QSizeF board(320, 200);
    WhiteboardCanvasController controller;
    controller.replaceCommittedStrokes(
        {stroke("a", 3, red, 0.03), stroke("b", 4, blue, 0.03), stroke("c", 5, black, 0.03)});
    // An in-progress stroke is on the board too, so the comparison also covers what is painted
    // above the layer.
    controller.setLocalActiveStroke(stroke("l", 3, green, 0.01, 0.3));
    WhiteboardPainter kept;
    kept.setController(&controller);
    // Creates the layer that the second paint may reuse or must discard.
    const QImage before = render(kept, board, ratioBefore);

    apply(controller, change);
    const QImage incremental = render(kept, size, ratioAfter);
    // Both painters read the same controller, and with it the same cached paths, so the comparison
    // singles out the layer that each painter keeps for itself.
    WhiteboardPainter fresh;
    fresh.setController(&controller);
    const QImage full = render(fresh, size, ratioAfter);

    // Guards the row itself: if the change were invisible, an outdated layer would pass the
    // comparison below.
    QVERIFY(incremental != before);
    QCOMPARE(incremental, full);
}

void TestWhiteboardCanvas::committedLayerIsSharpAtEveryPixelRatio_data()
{
    QTest::addColumn<qreal>("devicePixelRatio");

    QTest::newRow("1") << 1.0;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("2") << 2.0;
}

// In-progress strokes are painted straight onto the device; a committed stroke goes
// through the layer and must come out the same, not scaled up from logical pixels.
void TestWhiteboardCanvas::committedLayerIsSharpAtEveryPixelRatio()
{
    QFETCH(qreal, devicePixelRatio);

    // Odd sides make the device size fractional at ratio 1.5, where a layer rounded differently
    // from the target would show up.
    const QSizeF board(301, 201);
    // One line and one dot, so both ways of drawing a stroke are compared.
    const QList<WhiteboardStroke> strokes{stroke("a", 6, red, 0.01), stroke("b", 1, blue, 0.05)};
    WhiteboardCanvasController committed;
    committed.replaceCommittedStrokes(strokes);
    WhiteboardCanvasController active;
    // The local stroke is painted before the remote one, which repeats the order "a", "b" of the
    // committed list.
    active.setLocalActiveStroke(strokes.at(0));
    active.upsertRemoteActiveStroke(strokes.at(1));

    WhiteboardPainter painter;
    painter.setController(&committed);
    const QImage throughLayer = render(painter, board, devicePixelRatio);
    // The same painter moves to a controller without committed strokes, so nothing of the first
    // controller's layer may remain in the second image.
    painter.setController(&active);
    const QImage direct = render(painter, board, devicePixelRatio);
    QCOMPARE(throughLayer, direct);
}

void TestWhiteboardCanvas::resizeCachesEveryPathAtTheNewSize()
{
    const QList<WhiteboardStroke> strokes{stroke("a", 3), stroke("b", 4), stroke("c", 2)};
    WhiteboardCanvasController controller;
    controller.replaceCommittedStrokes(strokes);
    WhiteboardPainter painter;
    painter.setController(&controller);
    render(painter, QSizeF(1000, 600));
    const QSizeF resized(800, 500);
    // The second paint has to renew the paths of all three strokes, although none of them changed.
    render(painter, resized);

    for (const WhiteboardStroke &s : strokes) {
        // Matches the stroke in id and point count but lies 0.1 lower. Had the paint not cached
        // this path at the new size, the lookup would build one from these points and the
        // comparison would fail.
        const WhiteboardStroke elsewhere = stroke(s.id(), int(s.points().size()), black, 0.0045, 0.1);
        QCOMPARE(controller.resolveStrokePath(elsewhere, resized), expectedPath(s, resized));
    }
}

// As QML makes it, through a real scene graph: the software one, which paints the item
// on demand.
void TestWhiteboardCanvas::repaintsWhenTheControllerChanges()
{
    // Qt requires this choice before the first window is created. The other tests paint into
    // images and open no window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlEngine engine;
    // Where the engine looks for the Corvane module that the QML text below imports.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QString errors;
    const std::unique_ptr<QQuickWindow> window =
        test::createWindow(engine,
                           "import QtQuick\nimport Corvane\n"
                           "Window { width: 200; height: 100; color: \"white\"\n"
                           "    WhiteboardPainter { objectName: \"board\"; anchors.fill: parent } }",
                           errors);
    QVERIFY2(window, qPrintable(errors));
    auto *painter = qobject_cast<WhiteboardPainter *>(test::visibleItemNamed(window.get(), QStringLiteral("board")));
    QVERIFY(painter);
    // Held by pointer so that the test can destroy it while the painter still refers to it.
    auto controller = std::make_unique<WhiteboardCanvasController>();
    // Goes through the property by name, as a QML binding would. setProperty() returns false if
    // there is no such declared property or the value does not fit it.
    QVERIFY(painter->setProperty("controller", QVariant::fromValue(controller.get())));
    window->show();
    // The window has to be on screen before it is grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Grabs a new image on each call. At a device pixel ratio of 1, (100, 50) is the centre of the
    // 200 x 100 window, where the bars cross.
    const auto middle = [&window] { return window->grabWindow().pixel(100, 50); };
    QCOMPARE(middle(), qRgb(255, 255, 255));

    // The test itself asks for no update, so red can appear only if the painter reacted to the
    // controller's signal.
    controller->commitStroke(bar(QStringLiteral("a"), red, Qt::Horizontal));
    QCOMPARE(middle(), QRgb(red));
    controller->setLocalActiveStroke(bar(QStringLiteral("l"), blue, Qt::Vertical));
    QCOMPARE(middle(), QRgb(blue));

    WhiteboardCanvasController other;
    other.upsertRemoteActiveStroke(bar(QStringLiteral("r"), green, Qt::Vertical));
    QSignalSpy controllerChanged(painter, &WhiteboardPainter::controllerChanged);
    painter->setController(&other);
    QCOMPARE(controllerChanged.size(), 1);
    QCOMPARE(middle(), QRgb(green));
    // The painter no longer follows the first controller.
    controller->clearAllStrokes();
    // Updates the second controller after a change to the first, to show that the painter listens
    // to the one it was given last.
    other.upsertRemoteActiveStroke(bar(QStringLiteral("r"), red, Qt::Vertical));
    QCOMPARE(middle(), QRgb(red));

    // A controller that goes away leaves an empty board, not a dangling one.
    painter->setController(controller.get());
    // Destroys the controller while it is set on the painter, which must then report none.
    controller.reset();
    QCOMPARE(painter->controller(), nullptr);
    // Painting without a controller has to work and leave each pixel transparent.
    const QImage afterwards = render(*painter, QSizeF(200, 100));
    QCOMPARE(alphaSum(afterwards, afterwards.rect()), 0.0);
}

} // namespace corvane

// The window test needs a GUI application, which QTEST_MAIN creates here. The moc output follows
// because the class is declared in a .cpp file.
QTEST_MAIN(corvane::TestWhiteboardCanvas)
#include "test_whiteboard_canvas.moc"
