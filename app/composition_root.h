#pragma once

#include "app/app.h"
#include "platform/localization/localization.h"
#include "platform/webrtc/media_devices.h"
#include "presentation/common/app_version.h"
#include "services/mediasoup_service_factory.h"

#include <QLocale>
#include <QUrl>

class QQmlEngine;
class QSettings;

namespace corvane {

// Builds the long-lived objects of one application run and hands them to the UI.
class CompositionRoot {
public:
    CompositionRoot(QSettings &settings, const QString &translationDirectory, const QUrl &startLocation,
                    const QLocale &systemLocale);

    // Makes the objects available to QML as its singletons, and finds the QML module.
    void provideTo(QQmlEngine &engine);

    Localization localization;
    webrtc::MediaDevices mediaDevices;
    MediasoupServiceFactory services;
    MyApp myApp;
    AppVersion appVersion;
};

} // namespace corvane
