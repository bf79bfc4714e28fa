/*
 * Finds, clicks, waits for and photographs the items of a Qt Quick window on behalf of the UI
 * tests. Lookups flatten the visual tree into a list and then filter it by object name and
 * visibility; the window overloads start at the window's root item and hand over to the item
 * overloads. The checks in the helpers are QTest macros: a failure is recorded and ends the
 * helper, but its caller runs on. Pictures are written only when CORVANE_SCREENSHOT_DIR names a
 * directory.
 */
#include "support/ui_window.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

namespace corvane::test {

namespace {

void appendTree(QQuickItem *root, QList<QQuickItem *> &items)
{
    // A parent goes in before its children, which gives callers their tree order. The root must
    // not be null.
    items.append(root);
    for (QQuickItem *child : root->childItems())
        appendTree(child, items);
}

// Made if needed; empty when the run wants no screenshots.
QString screenshotDirectory()
{
    const QString directory = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    if (!directory.isEmpty())
        QDir().mkpath(directory);
    return directory;
}

} // namespace

QList<QQuickItem *> itemTree(QQuickItem *root)
{
    QList<QQuickItem *> items;
    appendTree(root, items);
    return items;
}

QList<QQuickItem *> windowItems(const QQuickWindow *window)
{
    // QQuickWindow::contentItem() is the window's root item, not the content area an
    // ApplicationWindow offers to QML under that name, so the overlay is below it too.
    return itemTree(window->contentItem());
}

QList<QQuickItem *> visibleItemsNamed(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> named = itemTree(root);
    // isVisible() is the effective state: an item under a hidden parent is dropped even if its own
    // flag is set. Removal keeps the tree order.
    named.removeIf([&](const QQuickItem *item) { return item->objectName() != objectName || !item->isVisible(); });
    return named;
}

QList<QQuickItem *> visibleItemsNamed(const QQuickWindow *window, const QString &objectName)
{
    return visibleItemsNamed(window->contentItem(), objectName);
}

QQuickItem *visibleItemNamed(QQuickItem *root, const QString &objectName)
{
    const QList<QQuickItem *> named = visibleItemsNamed(root, objectName);
    return named.isEmpty() ? nullptr : named.first();
}

QQuickItem *visibleItemNamed(const QQuickWindow *window, const QString &objectName)
{
    return visibleItemNamed(window->contentItem(), objectName);
}

QPoint sceneCentre(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void clickCentre(QQuickItem *item)
{
    QVERIFY2(item, "no item to click");
    // Items a positioner has just made (a Repeater's new delegates) all stand at its
    // origin until the window is next polished, which a busy machine may put off: click
    // once a frame has gone out, where the item shows.
    QQuickWindow *window = item->window();
    // The spy has to exist before the update is asked for, or the frame could pass unseen. Without
    // update() a scene at rest may draw no frame, and the wait would time out. The centre is
    // worked out only after the frame.
    QSignalSpy framed(window, &QQuickWindow::frameSwapped);
    window->update();
    QTRY_VERIFY(!framed.isEmpty());
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(item));
}

void waitForSettledPage(QQuickWindow *window)
{
    QQuickItem *pages = visibleItemNamed(window, QStringLiteral("pages"));
    QVERIFY2(pages, "no page stack in the window");
    // A stack without a "busy" property reads as false and passes at once.
    QTRY_VERIFY(!pages->property("busy").toBool());
}

bool coloursNear(const QColor &actual, const QColor &expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The engine is borrowed and must outlive the window, whose bindings run in it. The URL is the
// base for relative imports and appears in error messages.
std::unique_ptr<QQuickWindow> createWindow(QQmlEngine &engine, const QByteArray &qml, QString &errors, const QUrl &url)
{
    QQmlComponent component(&engine);
    component.setData(qml, url);
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    errors = window ? QString() : component.errorString();
    return window;
}

QString dataTagForFileName()
{
    // Other characters stay: "full, idle" becomes "full-idle". Without a data row the result is
    // empty.
    return QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(','));
}

void saveScreenshot(const QImage &picture, const QString &name)
{
    const QString directory = screenshotDirectory();
    if (directory.isEmpty())
        return;
    const QString path = QDir(directory).filePath(name + QStringLiteral(".png"));
    QVERIFY2(picture.save(path), qPrintable(path));
}

void saveScreenshot(QQuickWindow *window, const QString &name, std::chrono::milliseconds settle)
{
    // Asked before the wait, so that runs without screenshots do not pay for the settling time.
    if (qEnvironmentVariableIsEmpty("CORVANE_SCREENSHOT_DIR"))
        return;
    // qWait() keeps the event loop running; a plain sleep would freeze the animations it waits
    // for.
    if (settle.count() > 0)
        QTest::qWait(int(settle.count()));
    saveScreenshot(window->grabWindow(), name);
}

} // namespace corvane::test
