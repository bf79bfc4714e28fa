#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QImage;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace corvane::test {

// The item and every item below it in the visual tree, depth first. Pages, delegates and
// popups are found there, not under their QObject parents.
QList<QQuickItem *> itemTree(QQuickItem *root);
// Every item of the window, popups included: they live in the overlay beside the content.
QList<QQuickItem *> windowItems(const QQuickWindow *window);

// The visible items of that name, in tree order.
QList<QQuickItem *> visibleItemsNamed(QQuickItem *root, const QString &objectName);
QList<QQuickItem *> visibleItemsNamed(const QQuickWindow *window, const QString &objectName);
// The first of them, or nullptr.
QQuickItem *visibleItemNamed(QQuickItem *root, const QString &objectName);
QQuickItem *visibleItemNamed(const QQuickWindow *window, const QString &objectName);

// The item's centre in its window's coordinates.
QPoint sceneCentre(const QQuickItem *item);
// A left click on the item's centre; fails the running test when there is no item.
void clickCentre(QQuickItem *item);
// Waits until the application window's page has finished sliding in: until then a
// click lands where its items are about to be, not where they are.
void waitForSettledPage(QQuickWindow *window);

// Every channel within the tolerance: scaling and colour conversion of a picture move
// colours a little, never across to another colour.
bool coloursNear(const QColor &actual, const QColor &expected, int tolerance = 40);

// The window that the QML text makes, not shown yet; nullptr, with `errors` set, when the
// text makes none.
std::unique_ptr<QQuickWindow> createWindow(QQmlEngine &engine, const QByteArray &qml, QString &errors,
                                           const QUrl &url = {});

// Screenshots are for people to look at; they go where CORVANE_SCREENSHOT_DIR says and are
// skipped when it is unset.
// The running data row's tag as part of a file name: spaces become hyphens, commas go.
QString dataTagForFileName();
// Saves the picture as `name`.png.
void saveScreenshot(const QImage &picture, const QString &name);
// Saves the window's picture as `name`.png, first waiting `settle` for animations to finish.
void saveScreenshot(QQuickWindow *window, const QString &name,
                    std::chrono::milliseconds settle = std::chrono::milliseconds(0));

} // namespace corvane::test
