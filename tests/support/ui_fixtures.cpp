/*
 * Sets up the application, or just its QML types, for interface tests, with settings in a file of
 * the fixture's own directory and a fixed English locale, so that results do not hang on the
 * machine's language.
 */
#include "support/ui_fixtures.h"

#include "platform/async/engine_provisions.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

namespace corvane::test {

namespace {

const QString translationDirectory = QStringLiteral(":/assets/translations");
const QLocale english(QStringLiteral("en_US"));

} // namespace

ApplicationUnderTest::ApplicationUnderTest()
    : _settings(_settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
      _root(_settings, translationDirectory, QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')), english)
{
}

void ApplicationUnderTest::showMainWindow(QSize size)
{
    _engine = std::make_unique<QQmlApplicationEngine>();
    // Must come before load(), which creates the root objects at once.
    _root.provideTo(*_engine);
    _engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")));
    // A failed load leaves no root object. The checks here return from this function only, so a
    // caller has to look for the failure before using the window.
    QCOMPARE(_engine->rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(_engine->rootObjects().first());
    QVERIFY(window);
    if (size.isValid())
        window->resize(size);
    // The application's window waits for its host to show it.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    _mainWindow = window;
}

QmlTypesUnderTest::QmlTypesUnderTest()
    : _settings(_settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
      _localization(translationDirectory, _settings)
{
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    _localization.initialise(english);
}

std::unique_ptr<QQmlEngine> QmlTypesUnderTest::createEngine()
{
    auto engine = std::make_unique<QQmlEngine>();
    provideToEngine(*engine, &_localization);
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    return engine;
}

} // namespace corvane::test
