// What participant tiles, the grid and the floating self-view decide without a screen:
// the rows of the grid, the tile's colours and mirroring, and where the self-view sits.
#include "models/participant.h"
#include "presentation/cam/draggable_cam_view.h"
#include "presentation/cam/participant_cam_view_model.h"
#include "presentation/cam/participant_grid_layout.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace corvane {

namespace {

// Rows by participant index, -1 for a filler.
using IndexRows = QList<QList<int>>;

// Owns a number of participants and translates grid rows back into their indices, so that expected
// rows can be written as plain numbers. Declare it before the layout that uses it, because the
// layout is handed raw pointers.
class Roster {
public:
    explicit Roster(int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("peer-%1").arg(i);
            // Each participant has its own heap allocation, so the pointers in the list stay valid
            // when the vector grows.
            _owned.push_back(std::make_unique<Participant>(id, id, id));
            list.append(_owned.back().get());
        }
    }

    IndexRows indexRows(const QVariantList &rows) const
    {
        IndexRows result;
        for (const QVariant &row : rows) {
            QList<int> indices;
            // A filler casts to a null pointer, which the list does not hold, so indexOf gives -1.
            for (const QVariant &entry : row.toList())
                indices.append(list.indexOf(qobject_cast<Participant *>(entry.value<QObject *>())));
            result.append(indices);
        }
        return result;
    }

    QList<Participant *> list;

private:
    std::vector<std::unique_ptr<Participant>> _owned;
};

} // namespace

class TestParticipantTiles : public QObject {
    Q_OBJECT

private slots:
    void gridRows_data();
    void gridRows();
    void buildRowsTreatsFewerThanOneColumnAsOne();
    void gridRebuildsOnlyWhenItsShapeChanges();

    void tileColoursAndMirror_data();
    void tileColoursAndMirror();
    void tileFollowsItsCurrentParticipant();
    void tileOutlivesItsParticipant();

    void selfViewPlacement_data();
    void selfViewPlacement();
    void shrinkingAreaClampsWithoutForgettingTheDrop();
};

void TestParticipantTiles::gridRows_data()
{
    // The effective column count is the requested one held between 1 and the number of
    // participants: 8 for three people gives 3, and -4 gives 1. An empty room still reports one
    // column, but has no rows.
    QTest::addColumn<int>("participants");
    QTest::addColumn<int>("requestedColumns");
    QTest::addColumn<int>("columns");
    QTest::addColumn<IndexRows>("rows");

    QTest::newRow("one participant") << 1 << 3 << 1 << IndexRows{{0}};
    // Five people leave the second row one short, and a filler pads it to the full three columns.
    QTest::newRow("five in three columns") << 5 << 3 << 3 << IndexRows{{0, 1, 2}, {3, 4, -1}};
    QTest::newRow("even split") << 4 << 2 << 2 << IndexRows{{0, 1}, {2, 3}};
    QTest::newRow("zero columns count as one") << 2 << 0 << 1 << IndexRows{{0}, {1}};
    QTest::newRow("negative columns count as one") << 2 << -4 << 1 << IndexRows{{0}, {1}};
    QTest::newRow("more columns than participants: one row") << 3 << 8 << 3 << IndexRows{{0, 1, 2}};
    QTest::newRow("nobody") << 0 << 3 << 1 << IndexRows{};
}

void TestParticipantTiles::gridRows()
{
    QFETCH(int, participants);
    QFETCH(int, requestedColumns);
    QFETCH(int, columns);
    QFETCH(IndexRows, rows);

    const Roster roster(participants);
    ParticipantGridLayout layout;
    layout.setParticipants(roster.list);
    layout.setRequestedColumns(requestedColumns);
    QCOMPARE(layout.columns(), columns);
    QCOMPARE(roster.indexRows(layout.rows()), rows);
}

// Calls the static builder directly, so its own lower bound of one column is checked without going
// through a layout's columns().
void TestParticipantTiles::buildRowsTreatsFewerThanOneColumnAsOne()
{
    const Roster roster(2);
    const QList<ParticipantGridLayout::Row> rows = ParticipantGridLayout::buildRows(roster.list, 0);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1), ParticipantGridLayout::Row{roster.list.at(1)});
}

// Counts layoutChanged signals: one is due when the resulting rows differ, none when a call leads
// to the same grid.
void TestParticipantTiles::gridRebuildsOnlyWhenItsShapeChanges()
{
    const Roster roster(2);
    ParticipantGridLayout layout;
    layout.setParticipants(roster.list);
    QSignalSpy layoutChanged(&layout, &ParticipantGridLayout::layoutChanged);

    // Two participants fill two columns however many more the owner asks for.
    layout.setRequestedColumns(2);
    layout.setRequestedColumns(3);
    QCOMPARE(layoutChanged.size(), 1);
    // The same participants in the same order must not trigger a rebuild.
    layout.setParticipants(roster.list);
    QCOMPARE(layoutChanged.size(), 1);
    // Swapping the two keeps the size of the grid but changes who sits where, which counts as a
    // change.
    layout.setParticipants({roster.list.at(1), roster.list.at(0)});
    QCOMPARE(layoutChanged.size(), 2);
}

void TestParticipantTiles::tileColoursAndMirror_data()
{
    QTest::addColumn<QString>("socketId");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("videoEnabled");
    QTest::addColumn<QRgb>("audioIconColor");
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<QRgb>("backgroundRgb");
    QTest::addColumn<qreal>("backgroundAlpha");

    // "abc" and "local" seed sky blue and green.
    QTest::newRow("remote, speaking, camera on") << "abc" << false << true << QRgb(0xFF81C784) << false
                                                 << QRgb(0xFF0EA5E9) << 0.35;
    QTest::newRow("remote, muted, camera off") << "abc" << true << false << QRgb(0xFFE57373) << false
                                               << QRgb(0xFF1C1C1C) << 1.0;
    QTest::newRow("local, camera on") << "local" << false << true << QRgb(0xFF81C784) << true << QRgb(0xFF22C55E)
                                      << 0.35;
    // Mirroring follows the id and not the camera, so it stays on while the video is off. The
    // background does follow the camera: opaque grey replaces the translucent seed colour.
    QTest::newRow("local, camera off") << "local" << true << false << QRgb(0xFFE57373) << true << QRgb(0xFF1C1C1C)
                                       << 1.0;
    // The id has to match as a whole; a prefix test would mirror this remote tile.
    QTest::newRow("id that only starts like local") << "local2" << false << true << QRgb(0xFF81C784) << false
                                                    << Participant::colorForSeed(QStringLiteral("local2")).rgba()
                                                    << 0.35;
}

void TestParticipantTiles::tileColoursAndMirror()
{
    QFETCH(QString, socketId);
    QFETCH(bool, muted);
    QFETCH(bool, videoEnabled);
    QFETCH(QRgb, audioIconColor);
    QFETCH(bool, mirror);
    QFETCH(QRgb, backgroundRgb);
    QFETCH(qreal, backgroundAlpha);

    Participant participant(socketId, QStringLiteral("Ada"), socketId);
    participant.setMuted(muted);
    participant.setVideoEnabled(videoEnabled);
    ParticipantCamViewModel model;
    model.setParticipant(&participant);

    QCOMPARE(model.audioIconColor().rgba(), audioIconColor);
    QCOMPARE(model.mirror(), mirror);
    // Colour and opacity are compared apart, since rgb() reports full alpha whatever the colour's
    // own alpha is.
    QCOMPARE(model.backgroundColor().rgb(), backgroundRgb | 0xFF000000);
    // Alpha may be rounded when stored. In 8 bits, 0.35 becomes 89/255, about 0.349, which is
    // within the tolerance.
    QVERIFY2(qAbs(model.backgroundColor().alphaF() - backgroundAlpha) < 0.002,
             qPrintable(QString::number(model.backgroundColor().alphaF())));
}

void TestParticipantTiles::tileFollowsItsCurrentParticipant()
{
    Participant remote(QStringLiteral("abc"), QStringLiteral("Ada"), QStringLiteral("abc"));
    remote.setMuted(true);
    Participant local(QString(Participant::localId), QStringLiteral("Me"), QStringLiteral("Me"));
    ParticipantCamViewModel model;
    model.setParticipant(&remote);
    QSignalSpy derivedChanged(&model, &ParticipantCamViewModel::derivedChanged);

    // The slot is handed another participant: nothing of the first one stays.
    model.setParticipant(&local);
    // Icon colour and mirroring both change with the swap, yet one signal announces them together.
    QCOMPARE(derivedChanged.size(), 1);
    QVERIFY(model.mirror());
    QCOMPARE(model.audioIconColor().rgba(), QRgb(0xFF81C784));

    // Changes of the current participant reach the tile; those of the previous one do not.
    local.setVideoEnabled(false);
    QCOMPARE(derivedChanged.size(), 2);
    QCOMPARE(model.backgroundColor().rgba(), QRgb(0xFF1C1C1C));
    // Both calls really change the old participant, which was muted with its video on, so a
    // connection left behind would raise the count.
    remote.setMuted(false);
    remote.setVideoEnabled(false);
    QCOMPARE(derivedChanged.size(), 2);
}

// Destroys the participant while the tile still refers to it. The tile must notice, drop its
// pointer, announce that once and fall back to the look of an empty slot.
void TestParticipantTiles::tileOutlivesItsParticipant()
{
    auto participant = std::make_unique<Participant>(QStringLiteral("abc"), QStringLiteral("Ada"), QStringLiteral("abc"));
    participant->setMuted(true);
    ParticipantCamViewModel model;
    model.setParticipant(participant.get());
    QSignalSpy participantChanged(&model, &ParticipantCamViewModel::participantChanged);

    participant.reset();
    QCOMPARE(participantChanged.size(), 1);
    QCOMPARE(model.participant(), nullptr);
    // The participant was muted, so the unmuted colour shows that the tile no longer uses its
    // state.
    QCOMPARE(model.audioIconColor().rgba(), QRgb(0xFF81C784));
    QVERIFY(!model.mirror());
}

void TestParticipantTiles::selfViewPlacement_data()
{
    QTest::addColumn<QSizeF>("area");
    // Translations of one drag gesture, each the total since the press.
    QTest::addColumn<QList<QPointF>>("drag");
    QTest::addColumn<QPointF>("shown");

    const QSizeF window(800, 600);
    // The bottom-right corner, 12 in: 800 - 180 - 12 and 600 - 112 - 12.
    QTest::newRow("starts bottom-right") << window << QList<QPointF>{} << QPointF(608, 476);
    // Translations are totals, so the second update moves by the difference of (-200, -150): 608 -
    // 100 - 200 = 308 and 476 - 50 - 150 = 276.
    QTest::newRow("follows the drag") << window << QList<QPointF>{{-100, -50}, {-300, -200}} << QPointF(308, 276);
    QTest::newRow("stops 12 from the top-left") << window << QList<QPointF>{{-2000, -2000}} << QPointF(12, 12);
    QTest::newRow("stops 12 from the bottom-right") << window << QList<QPointF>{{-50, -50}, {400, 400}}
                                                    << QPointF(608, 476);
    // Each update adds its own step to where the view is shown: pushing past an edge
    // and coming back moves the view back by the way back.
    QTest::newRow("pushed past the edge and back") << window << QList<QPointF>{{-1000, 0}, {-900, 0}}
                                                   << QPointF(112, 476);
    // 204 is the view's width of 180 plus 12 on either side. At 200 the right-hand limit would be
    // 200 - 180 - 12 = 8, left of the minimum of 12, and the minimum wins.
    QTest::newRow("area narrower than 204") << QSizeF(200, 600) << QList<QPointF>{} << QPointF(12, 476);
    QTest::newRow("area narrower than 204, dragged") << QSizeF(200, 600) << QList<QPointF>{{60, -100}}
                                                     << QPointF(12, 376);
    // The same holds vertically: 136 is 112 + 24, and here the lower limit would be 100 - 112 - 12
    // = -24, so the view stays at 12.
    QTest::newRow("area lower than 136") << QSizeF(800, 100) << QList<QPointF>{{0, 50}} << QPointF(608, 12);
}

void TestParticipantTiles::selfViewPlacement()
{
    QFETCH(QSizeF, area);
    QFETCH(QList<QPointF>, drag);
    QFETCH(QPointF, shown);

    DraggableCamViewGeometry geometry;
    geometry.setAreaSize(area);
    geometry.beginDrag();
    for (const QPointF &translation : drag)
        geometry.dragTo(translation);
    QCOMPARE(geometry.shownPosition(), shown);
    // Pressing alone stores no position; the first drag update does. Until then the view is shown
    // at its default corner.
    QCOMPARE(geometry.position().has_value(), !drag.isEmpty());
}

// Keeps two values apart: the position the user dropped the view at, and the one shown after
// fitting it into the current area. A smaller area changes the second and leaves the first alone.
void TestParticipantTiles::shrinkingAreaClampsWithoutForgettingTheDrop()
{
    DraggableCamViewGeometry geometry;
    geometry.setAreaSize(QSizeF(800, 600));
    geometry.beginDrag();
    geometry.dragTo(QPointF(-200, -100));
    QCOMPARE(geometry.shownPosition(), QPointF(408, 376));

    // A second gesture starts from where the first one left the view.
    geometry.beginDrag();
    // The translation counts from the new press: 408 - 8 = 400 and 376 - 6 = 370. Without the
    // second beginDrag, the step would be taken from the previous gesture's total.
    geometry.dragTo(QPointF(-8, -6));
    QCOMPARE(geometry.shownPosition(), QPointF(400, 370));

    QSignalSpy shownChanged(&geometry, &DraggableCamViewGeometry::shownPositionChanged);
    geometry.setAreaSize(QSizeF(500, 400));
    QCOMPARE(shownChanged.size(), 1);
    // The limits for the smaller area are 500 - 180 - 12 = 308 and 400 - 112 - 12 = 276, and the
    // dropped position lies beyond both.
    QCOMPARE(geometry.shownPosition(), QPointF(308, 276));
    QCOMPARE(geometry.position(), std::optional<QPointF>(QPointF(400, 370)));

    // With room again, the view returns to the remembered drop with no new drag.
    geometry.setAreaSize(QSizeF(800, 600));
    QCOMPARE(geometry.shownPosition(), QPointF(400, 370));
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestParticipantTiles)
#include "test_participant_tiles.moc"
