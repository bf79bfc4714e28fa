#include "app/host_engine.h"

#include "app/graphics_backend.h"
#include "app/application_run.h"
#include "platform/webrtc/peer_connection.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>
#include <QWindow>
#include <QtGui/private/qfontdatabase_p.h>

#ifdef CORVANE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace corvane {

namespace {

Q_LOGGING_CATEGORY(lcStartup, "corvane.startup")
Q_LOGGING_CATEGORY(lcEngine, "corvane.engine")

// A host has no Qt of its own: the engine makes the process's application object
// when there is none and ends it with the last engine.
int liveEngines = 0;
QGuiApplication *ownApplication = nullptr;

void releaseGuiApplication()
{
    if (--liveEngines == 0 && ownApplication) {
        delete ownApplication;
        ownApplication = nullptr;
    }
}

} // namespace

void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    // Only a program name: Qt's own options on the host's command line (-platform,
    // -reverse, -qmljsdebugger, ...) must not change the application.
    static int argc = 1;
    static char programName[] = "corvane_app";
    static char *argv[] = {programName, nullptr};
    ownApplication = new QGuiApplication(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Corvane"));
    QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
}

HostEngine::HostEngine(const CorvaneEngineProject &project)
    : _assetsPath(QDir::fromNativeSeparators(QString::fromUtf8(project.assets_path ? project.assets_path : ""))),
      _entrypoint(QString::fromUtf8(project.entrypoint ? project.entrypoint : ""))
{
    _sinceCreated.start();
    ensureGuiApplication();
    ++liveEngines;
}

HostEngine::~HostEngine()
{
    webrtc::PeerConnection::waitForCertificate();
    _qml.reset();
    _application.reset();
    for (const int font : std::as_const(_assetFonts))
        QFontDatabase::removeApplicationFont(font);
    releaseGuiApplication();
}

std::unique_ptr<QQuickWindow> HostEngine::start()
{
    if (isRunning())
        return nullptr;
    if (!_entrypoint.isEmpty() && _entrypoint != QLatin1String("main")) {
        qCWarning(lcEngine) << "the application has no entry point" << _entrypoint;
        return nullptr;
    }
    addAssetFonts();
    chooseGraphicsBackend();

    auto qml = std::make_unique<QQmlEngine>();
    auto application = std::make_unique<ApplicationRun>(*qml);
    std::unique_ptr<QObject> root;
    QString errors;
    {
        QQmlComponent component(qml.get(), ApplicationRun::rootComponent());
        if (component.isReady()) {
            // Hidden whatever the document says: the host decides when the window appears.
            root.reset(component.createWithInitialProperties({{QStringLiteral("visible"), false}}));
        }
        errors = component.errorString();
    }
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        qCWarning(lcEngine).noquote() << "the application's root window cannot be made:" << errors;
        root.reset();
        qml.reset(); // before the objects it was given
        return nullptr;
    }
    root.release();
    _qml = std::move(qml);
    _application = std::move(application);
    return std::unique_ptr<QQuickWindow>(window);
}

HostPluginRegistrar *HostEngine::registrar(const QString &pluginName)
{
    if (!isRunning())
        return nullptr;
    auto &registrar = _registrars[pluginName];
    if (!registrar)
        registrar = std::make_unique<HostPluginRegistrar>(*this, pluginName);
    return registrar.get();
}

void HostEngine::setNextFrameCallback(CorvaneNextFrameCallback callback, void *userData)
{
    _nextFrame = callback;
    _nextFrameData = userData;
}

void HostEngine::frameDrawn()
{
    if (const CorvaneNextFrameCallback callback = std::exchange(_nextFrame, nullptr))
        callback(std::exchange(_nextFrameData, nullptr));
}

void HostEngine::reloadSystemFonts()
{
#ifdef CORVANE_HAVE_FONTCONFIG
    // Fontconfig answers from the font list it read at start; only a reinitialisation
    // scans the font folders again.
    FcInitReinitialize();
#endif
    // Qt reads the system's fonts once and has no public way to read them again; its
    // own invalidation re-reads them (and registers the application's fonts anew) at
    // the next use.
    QFontDatabasePrivate::instance()->invalidate();
}

void HostEngine::addAssetFonts()
{
    if (_assetsPath.isEmpty())
        return;
    const QDir fonts(_assetsPath + QStringLiteral("/fonts"));
    const auto files = fonts.entryInfoList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files);
    for (const QFileInfo &file : files) {
        const int font = QFontDatabase::addApplicationFont(file.filePath());
        if (font < 0)
            qCWarning(lcEngine) << "cannot load the font" << file.filePath();
        else
            _assetFonts.append(font);
    }
}

HostViewController::HostViewController(std::unique_ptr<HostEngine> engine, std::unique_ptr<QQuickWindow> window,
                                       QSize physicalSize)
    : _engine(std::move(engine)), _window(std::move(window))
{
    const qreal ratio = _window->devicePixelRatio();
    _window->resize(qRound(physicalSize.width() / ratio), qRound(physicalSize.height() / ratio));
#ifdef Q_OS_WIN
    // The host parents the view's native window into its own. Until then it is the
    // visible child of a window that is never shown, so it never appears as a
    // window of its own and becomes visible together with the host's window.
    _window->setFlags(_window->flags() | Qt::FramelessWindowHint);
    _parking = std::make_unique<QWindow>();
    _window->setParent(_parking.get());
    _window->setVisible(true);
#endif
    QObject::connect(_window.get(), &QQuickWindow::frameSwapped, _window.get(), [this] {
        if (!_shownFrameLogged) {
            _shownFrameLogged = true;
            qCInfo(lcStartup, "first frame after %lld ms", _engine->millisecondsSinceCreated());
        }
        _engine->frameDrawn();
    });
}

HostViewController::~HostViewController() = default;

void HostViewController::forceRedraw()
{
    if (_window->isExposed()) {
        _window->update();
        return;
    }
    if (_offScreenFramePending)
        return;
    _offScreenFramePending = true;
    QTimer::singleShot(0, _window.get(), [this] { drawOffScreen(); });
}

void HostViewController::drawOffScreen()
{
    _offScreenFramePending = false;
    if (_window->isExposed()) {
        _window->update();
        return;
    }
    // Qt Quick presents frames only in a window on screen, and this window must not be
    // on screen before its first picture exists: that picture is drawn off screen.
    if (_window->grabWindow().isNull()) {
        // Never showing the window would be worse than showing it before its picture.
        qCWarning(lcEngine) << "the frame could not be drawn off screen";
    }
    _engine->frameDrawn();
}

HostEngine *fromHandle(CorvaneEngine *engine)
{
    return reinterpret_cast<HostEngine *>(engine);
}

HostViewController *fromHandle(CorvaneViewController *controller)
{
    return reinterpret_cast<HostViewController *>(controller);
}

HostViewController *fromHandle(CorvaneView *view)
{
    return reinterpret_cast<HostViewController *>(view);
}

HostPluginRegistrar *fromHandle(CorvanePluginRegistrar *registrar)
{
    return reinterpret_cast<HostPluginRegistrar *>(registrar);
}

} // namespace corvane
