#pragma once

#include "services/mediasoup_service.h"

#include <QObject>

namespace corvane {

// Hands out conference service objects wired to the configured signal server and
// the chosen devices, so screens never read or write settings themselves.
class MediasoupServiceFactory : public QObject {
    Q_OBJECT

public:
    MediasoupServiceFactory(SignalServerConfig config, webrtc::MediaDevices &mediaDevices, QObject *parent = nullptr)
        : QObject(parent), _config(std::move(config)), _mediaDevices(mediaDevices)
    {
    }

    // Each service starts with the choice of devices as it stands; a choice made
    // through one is kept for the next and handed to `store` (the settings).
    void setDeviceChoice(const DeviceChoice &choice, std::function<void(const DeviceChoice &)> store)
    {
        _deviceChoice = choice;
        _storeDeviceChoice = std::move(store);
    }

    void setVideoSize(QSize size) { _videoSize = size; }

    MediasoupService *create(QObject *parent = nullptr)
    {
        auto *service = new MediasoupService(_config, &_mediaDevices, parent);
        service->setDeviceChoice(_deviceChoice);
        service->setVideoSize(_videoSize);
        QObject::connect(service, &MediasoupService::deviceChoiceChanged, this, [this, service] {
            _deviceChoice = service->deviceChoice();
            if (_storeDeviceChoice)
                _storeDeviceChoice(_deviceChoice);
        });
        return service;
    }
    const SignalServerConfig &config() const { return _config; }

private:
    SignalServerConfig _config;
    webrtc::MediaDevices &_mediaDevices;
    DeviceChoice _deviceChoice;
    QSize _videoSize = webrtc::defaultVideoSize;
    std::function<void(const DeviceChoice &)> _storeDeviceChoice;
};

} // namespace corvane
