// The engine through the C interface that hosts use, running the real application on an
// X display: its window appears only with the application's first picture, the host's
// arguments reach nothing, and the engine's other services do what they say.
#include "app/host_engine.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace corvane {

namespace {

// A font that fontconfig lists under a name of its own once it has scanned its folder.
const QString probeFamily = QStringLiteral("Corvane Reload Probe");
const QString iconFontFile =
    QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");

struct Controller {
    CorvaneViewController *handle = nullptr;
    ~Controller() { corvane_view_controller_destroy(handle); }
    QQuickWindow *window() const { return fromHandle(handle)->window(); }
    CorvaneEngine *engine() const { return corvane_view_controller_get_engine(handle); }
};

std::unique_ptr<Controller> startApplication()
{
    const CorvaneEngineProject project{nullptr, nullptr, 0, nullptr};
    const unsigned dpi = corvane_get_dpi_for_monitor(nullptr);
    auto controller = std::make_unique<Controller>();
    controller->handle =
        corvane_view_controller_create(1280 * dpi / 96, 720 * dpi / 96, corvane_engine_create(&project));
    return controller->handle ? std::move(controller) : nullptr;
}

int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

} // namespace

class TestEngineInterface : public QObject {
    Q_OBJECT

public:
    QString fontFolder;

private slots:
    void viewAppearsOnlyWithTheApplicationsFirstPicture();
    void hostArgumentsReachNothing();
    void failedStartGivesNoController_data();
    void failedStartGivesNoController();
    void webRtcPluginRegistersThroughItsRegistrar();
    void reloadReadsNewlyInstalledFonts();
};

void TestEngineInterface::viewAppearsOnlyWithTheApplicationsFirstPicture()
{
    const auto controller = startApplication();
    QVERIFY(controller);
    QQuickWindow *window = controller->window();
    QCOMPARE(window->size(), QSize(1280, 720));
    QVERIFY(!window->isVisible());
    QSignalSpy shownFrames(window, &QQuickWindow::frameSwapped);

    // What a host does: show the window from the next-frame callback.
    struct Host {
        CorvaneView *view;
        QQuickWindow *window;
        int calls = 0;
        bool visibleBefore = true;
    } host{corvane_view_controller_get_view(controller->handle), window};
    corvane_engine_set_next_frame_callback(
        controller->engine(),
        [](void *data) {
            auto *host = static_cast<Host *>(data);
            ++host->calls;
            host->visibleBefore = host->window->isVisible();
            corvane_view_show_top_level(host->view, "Corvane");
        },
        &host);
    corvane_view_controller_force_redraw(controller->handle);
    QTRY_COMPARE(host.calls, 1);
    QVERIFY(!host.visibleBefore);
    QCOMPARE(window->title(), QStringLiteral("Corvane"));

    // The first frame the screen shows is the application's picture, not an empty window.
    QTRY_VERIFY(shownFrames.size() >= 1);
    const QRect area(window->position(), window->size());
    const QImage onScreen = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    QVERIFY2(distinctColours(onScreen) > 8, "the window showed a blank picture");
    QCOMPARE(onScreen.pixel(2, 2), QColor(Qt::black).rgb()); // the theme's page colour

    // A forced frame of an unchanged, shown view still comes, and calls back once.
    host.calls = 0;
    corvane_engine_set_next_frame_callback(controller->engine(), [](void *data) { ++static_cast<Host *>(data)->calls; },
                                           &host);
    corvane_view_controller_force_redraw(controller->handle);
    QTRY_COMPARE(host.calls, 1);
    // The frames after it call nothing back. They are counted as the engine takes them,
    // on the main thread and after the engine has.
    QObject afterTheEngine;
    int laterFrames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, &afterTheEngine, [&laterFrames] { ++laterFrames; });
    corvane_view_controller_force_redraw(controller->handle);
    QTRY_VERIFY(laterFrames >= 1);
    QCOMPARE(host.calls, 1);
}

// The engine made this process's application object from a project whose arguments
// hold Qt options: none of them took effect.
void TestEngineInterface::hostArgumentsReachNothing()
{
    QCOMPARE(QCoreApplication::arguments(), QStringList({"corvane_app"}));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

void TestEngineInterface::failedStartGivesNoController_data()
{
    QTest::addColumn<QByteArray>("entrypoint");
    QTest::addColumn<int>("width");

    QTest::newRow("unknown entry point") << QByteArray("other") << 1280;
    QTest::newRow("no width") << QByteArray() << 0;
}

void TestEngineInterface::failedStartGivesNoController()
{
    QFETCH(QByteArray, entrypoint);
    QFETCH(int, width);
    const CorvaneEngineProject project{nullptr, entrypoint.constData(), 0, nullptr};
    QVERIFY(!corvane_view_controller_create(width, 720, corvane_engine_create(&project)));
    QVERIFY(!corvane_view_controller_create(1280, 720, nullptr));
}

void TestEngineInterface::webRtcPluginRegistersThroughItsRegistrar()
{
    const CorvaneEngineProject project{nullptr, nullptr, 0, nullptr};
    CorvaneEngine *idle = corvane_engine_create(&project);
    QVERIFY2(!corvane_engine_get_plugin_registrar(idle, CORVANE_WEBRTC_PLUGIN_NAME), "the engine is not running");
    delete fromHandle(idle);

    const auto controller = startApplication();
    QVERIFY(controller);
    HostEngine &engine = *fromHandle(controller->engine());
    corvane_webrtc_plugin_register_with_registrar(corvane_engine_get_plugin_registrar(controller->engine(), "Other"));
    QVERIFY(!engine.isPluginRegistered(QStringLiteral(CORVANE_WEBRTC_PLUGIN_NAME)));
    corvane_webrtc_plugin_register_with_registrar(
        corvane_engine_get_plugin_registrar(controller->engine(), CORVANE_WEBRTC_PLUGIN_NAME));
    QVERIFY(engine.isPluginRegistered(QStringLiteral(CORVANE_WEBRTC_PLUGIN_NAME)));
}

void TestEngineInterface::reloadReadsNewlyInstalledFonts()
{
    if (!QFile::exists(iconFontFile))
        QSKIP("needs the Material Icons font of fonts-material-design-icons-iconfont");
    const auto controller = startApplication();
    QVERIFY(controller);
    QVERIFY(!QFontDatabase::families().contains(probeFamily));

    QVERIFY(QFile::copy(iconFontFile, fontFolder + QStringLiteral("/corvane-probe.ttf")));
    corvane_engine_reload_system_fonts(controller->engine());
    QVERIFY(QFontDatabase::families().contains(probeFamily));
}

} // namespace corvane

int main(int argc, char **argv)
{
    // Settings, fonts and font caches of this run stay in a folder of its own.
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    const QString fonts = home.filePath(QStringLiteral("data/fonts"));
    QDir().mkpath(config + QStringLiteral("/fontconfig"));
    QDir().mkpath(fonts);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    QFile rule(config + QStringLiteral("/fontconfig/fonts.conf"));
    if (!rule.open(QIODevice::WriteOnly))
        return 1;
    rule.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                              "<fontconfig><match target=\"scan\"><test name=\"file\"><string>%1/corvane-probe.ttf"
                              "</string></test><edit name=\"family\" mode=\"assign\" binding=\"same\"><string>%2"
                              "</string></edit></match></fontconfig>\n")
                   .arg(fonts, corvane::probeFamily)
                   .toUtf8());
    rule.close();

    // As for a host: the engine makes the application object, here from a project whose
    // arguments are Qt's own options. It lives as long as this engine.
    const char *const arguments[] = {"-platform", "offscreen", "-reverse"};
    const CorvaneEngineProject project{nullptr, nullptr, 3, arguments};
    std::unique_ptr<corvane::HostEngine> keeper(corvane::fromHandle(corvane_engine_create(&project)));

    corvane::TestEngineInterface test;
    test.fontFolder = fonts;
    return QTest::qExec(&test, argc, argv);
}

#include "test_engine_interface.moc"
