#pragma once

#include "services/mediasoup_service.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvane {

// Hands out conference service objects wired to the configured signal server, so
// screens never read settings themselves.
class MediasoupServiceFactory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the service factory")

public:
    MediasoupServiceFactory(SignalServerConfig config, webrtc::MediaDevices &mediaDevices, QObject *parent = nullptr)
        : QObject(parent), _config(std::move(config)), _mediaDevices(mediaDevices)
    {
    }

    MediasoupService *create(QObject *parent = nullptr) const
    {
        return new MediasoupService(_config, &_mediaDevices, parent);
    }
    const SignalServerConfig &config() const { return _config; }

private:
    SignalServerConfig _config;
    webrtc::MediaDevices &_mediaDevices;
};

} // namespace corvane
