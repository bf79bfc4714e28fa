// Where a frosted panel lies over the item it blurs, and whether anything of that item
// is under it at all (the blur is only drawn, frame after frame, while there is).
#include "presentation/controls/backdrop_region.h"

#include <QSignalSpy>
#include <QTest>

namespace corvane {

namespace {

// A page with the blurred item and the panel side by side, as the meeting screen has
// its stage and its control bar.
struct Page {
    QQuickItem root;
    QQuickItem source{&root};
    QQuickItem panel{&root};
    BackdropRegion region;

    Page(QRectF sourceBox, QRectF panelBox)
    {
        place(source, sourceBox);
        place(panel, panelBox);
        region.setSource(&source);
        region.setItem(&panel);
    }

    static void place(QQuickItem &item, QRectF box)
    {
        item.setPosition(box.topLeft());
        item.setSize(box.size());
    }
};

} // namespace

class TestBackdropRegion : public QObject {
    Q_OBJECT

private slots:
    void placeAndOverlap_data();
    void placeAndOverlap();
    void followsMovesAndGrowth();
};

void TestBackdropRegion::placeAndOverlap_data()
{
    QTest::addColumn<QRectF>("source");
    QTest::addColumn<QRectF>("panel");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<bool>("overlaps");
    QTest::newRow("over the source") << QRectF(10, 10, 800, 600) << QRectF(100, 500, 600, 100)
                                     << QRectF(90, 490, 600, 100) << true;
    QTest::newRow("partly over it") << QRectF(10, 10, 800, 600) << QRectF(100, 580, 600, 100)
                                    << QRectF(90, 570, 600, 100) << true;
    QTest::newRow("below it, as the control bar lies below the stage")
        << QRectF(12, 12, 800, 588) << QRectF(12, 612, 800, 100) << QRectF(0, 600, 800, 100) << false;
    QTest::newRow("touching its edge only") << QRectF(0, 0, 800, 600) << QRectF(0, 600, 800, 100)
                                            << QRectF(0, 600, 800, 100) << false;
}

void TestBackdropRegion::placeAndOverlap()
{
    QFETCH(QRectF, source);
    QFETCH(QRectF, panel);
    QFETCH(QRectF, rect);
    QFETCH(bool, overlaps);
    Page page(source, panel);
    QCOMPARE(page.region.rect(), rect);
    QCOMPARE(page.region.overlapsSource(), overlaps);
}

void TestBackdropRegion::followsMovesAndGrowth()
{
    Page page(QRectF(0, 0, 800, 600), QRectF(0, 612, 800, 100));
    QSignalSpy rects(&page.region, &BackdropRegion::rectChanged);
    QSignalSpy overlaps(&page.region, &BackdropRegion::overlapsSourceChanged);

    // The source growing under the panel leaves the panel's place in it unchanged.
    page.source.setHeight(700);
    QVERIFY(page.region.overlapsSource());
    QCOMPARE(overlaps.count(), 1);
    QCOMPARE(rects.count(), 0);

    page.root.setPosition(QPointF(50, 50)); // both move together: nothing changes
    QCOMPARE(rects.count(), 0);
    page.panel.setY(800);
    QCOMPARE(page.region.rect(), QRectF(0, 800, 800, 100));
    QVERIFY(!page.region.overlapsSource());
    QCOMPARE(overlaps.count(), 2);

    page.region.setSource(nullptr);
    QCOMPARE(page.region.rect(), QRectF());
    QVERIFY(!page.region.overlapsSource());
}

} // namespace corvane

QTEST_MAIN(corvane::TestBackdropRegion)
#include "test_backdrop_region.moc"
