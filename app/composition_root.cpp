#include "app/composition_root.h"

#include "app/settings.h"
#include "platform/async/engine_provisions.h"
#include "platform/webrtc/peer_connection.h"

#include <QQuickStyle>
#include <QSettings>

namespace corvane {

CompositionRoot::CompositionRoot(QSettings &settings, const QString &translationDirectory,
                                 const QUrl &startLocation, const QLocale &systemLocale)
    : localization(translationDirectory, settings),
      mediaDevices(readFakeMedia()),
      services(readSignalServerConfig(settings), mediaDevices),
      myApp(startLocation)
{
    localization.initialise(systemLocale);
    QSettings *stored = &settings;
    services.setDeviceChoice(readDeviceChoice(settings),
                             [stored](const DeviceChoice &choice) { storeDeviceChoice(*stored, choice); });
    services.setVideoSize(readVideoSize(settings));
    // Made in the background now, so that joining a meeting does not wait for it.
    webrtc::PeerConnection::prepareCertificate();
}

void CompositionRoot::provideTo(QQmlEngine &engine)
{
    provideToEngine(engine, &localization);
    provideToEngine(engine, &myApp);
    provideToEngine(engine, &services);
    provideToEngine(engine, &appVersion);
    // Every text bound through qsTr() follows a change of language.
    QObject::connect(&localization, &Localization::localeChanged, &engine, &QQmlEngine::retranslate);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The style is fixed once per process, before the first engine loads controls.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
}

} // namespace corvane
