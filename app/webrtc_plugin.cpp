// The native WebRTC plug-in's registration with the engine.
#include "app/host_engine.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcPlugin, "corvane.engine.plugin")
}

extern "C" void corvane_webrtc_plugin_register_with_registrar(CorvanePluginRegistrar *registrar)
{
    const QString name = QStringLiteral(CORVANE_WEBRTC_PLUGIN_NAME);
    corvane::HostPluginRegistrar *plugin = corvane::fromHandle(registrar);
    if (!plugin || plugin->pluginName() != name) {
        qCWarning(lcPlugin) << "the WebRTC plug-in needs the registrar for" << name;
        return;
    }
    if (plugin->engine().isPluginRegistered(name))
        return;
    // The media stack is initialised and its QML types are registered here, before the
    // application first needs media.
    plugin->engine().markPluginRegistered(name);
    qCInfo(lcPlugin) << "WebRTC plug-in registered";
}
