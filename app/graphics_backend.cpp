#include "app/graphics_backend.h"

#include <QByteArray>
#include <QDir>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace corvane {

namespace {

Q_LOGGING_CATEGORY(lcGraphics, "corvane.graphics")

// The OpenGL renderer's name, or empty when no OpenGL context can be made.
QByteArray openGlRenderer()
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.create() || !surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

// Whether a GPU driver can be reached at all. Without a DRM render node OpenGL could
// only rasterize in software, which is known without making a context (that costs a
// tenth of a second of every start on such machines).
bool hasRenderNode()
{
#ifdef Q_OS_LINUX
    return !QDir(QStringLiteral("/dev/dri"))
                .entryList({QStringLiteral("renderD*")}, QDir::System | QDir::NoDotAndDotDot)
                .isEmpty();
#else
    return true;
#endif
}

bool isSoftwareRasterizer(const QByteArray &renderer)
{
    const QByteArray name = renderer.toLower();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("software rasterizer");
}

} // namespace

void chooseGraphicsBackend()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
        qCInfo(lcGraphics).nospace().noquote() << "Qt Quick backend: as QT_QUICK_BACKEND says ("
                                     << qEnvironmentVariable("QT_QUICK_BACKEND") << ")";
        return;
    }
    if (!hasRenderNode()) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qCInfo(lcGraphics) << "Qt Quick backend: software, because no GPU can be reached (no DRM render node)";
        return;
    }
    const QByteArray renderer = openGlRenderer();
    if (renderer.isEmpty()) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qCInfo(lcGraphics) << "Qt Quick backend: software, because no OpenGL context could be made";
    } else if (isSoftwareRasterizer(renderer)) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qCInfo(lcGraphics).nospace().noquote() << "Qt Quick backend: software, because OpenGL is only a software rasterizer here ("
                                     << renderer << ")";
    } else {
        qCInfo(lcGraphics).nospace().noquote() << "Qt Quick backend: Qt's default, with a GPU (" << renderer << ")";
    }
}

} // namespace corvane
