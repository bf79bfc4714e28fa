#include "services/mediasoup_service.h"

namespace corvane {

MediasoupService::MediasoupService(SignalServerConfig config, QObject *parent)
    : QObject(parent), _config(std::move(config))
{
}

MediasoupService::~MediasoupService() = default;

} // namespace corvane
