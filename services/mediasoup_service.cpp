#include "services/mediasoup_service.h"

#include "platform/sfu/device.h"
#include "platform/sfu/producer.h"
#include "platform/sfu/transport.h"
#include "platform/socketio/socket.h"

namespace corvane {

MediasoupService::MediasoupService(SignalServerConfig config, webrtc::MediaDevices *mediaDevices, QObject *parent)
    : QObject(parent), _config(std::move(config)), _mediaDevices(mediaDevices)
{
}

MediasoupService::~MediasoupService() = default;

} // namespace corvane
