#include "app/graphics_backend.h"

#include <QByteArray>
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
