/*
 * Matches the native codecs against a router's capabilities once, then creates send and receive
 * transports that share the result. load must succeed before anything else except loaded is
 * called; until then the other calls throw StateError. Both transport kinds take the same path
 * through Private::createTransport, which differs only in the type it builds.
 */
#include "platform/sfu/device.h"

#include "platform/async/errors.h"
#include "platform/sfu/transport_private.h"

namespace corvane::sfu {

struct Device::Private {
    webrtc::PeerConnection::Configuration transports;
    // Null until load succeeds, which is also how loaded tells the two states apart. The
    // transports share ownership, so the capabilities can outlive the device.
    std::shared_ptr<const ortc::SharedCapabilities> capabilities;

    const ortc::SharedCapabilities &loaded() const
    {
        if (!capabilities)
            throw StateError(QStringLiteral("The device is not loaded."));
        return *capabilities;
    }

    // Reads the server's side first, so a malformed answer costs no pipeline.
    template<class T>
    std::unique_ptr<T> createTransport(const QJsonObject &params)
    {
        // Called only for its exception: an unloaded device stops here, before the parameters are
        // read.
        loaded();
        RemoteTransport remote = RemoteTransport::fromJson(params);
        // The configuration is not moved from, because later transports need it again.
        auto peerConnection = std::make_unique<webrtc::PeerConnection>(transports);
        return std::unique_ptr<T>(
            new T(std::make_unique<typename T::Private>(std::move(remote), capabilities, std::move(peerConnection))));
    }
};

Device::Device(webrtc::PeerConnection::Configuration transports)
    : d(std::make_shared<Private>(Private{std::move(transports), {}}))
{
}

Device::~Device() = default;

void Device::load(const QJsonObject &routerRtpCapabilities)
{
    // A second load is refused, since existing transports may already hold the first result.
    if (d->capabilities)
        throw StateError(QStringLiteral("The device is already loaded."));
    const ortc::RtpCapabilities router = ortc::RtpCapabilities::fromJson(routerRtpCapabilities);
    // The member is assigned last. If parsing or matching throws, the device stays unloaded and
    // load can be called again.
    d->capabilities = std::make_shared<const ortc::SharedCapabilities>(
        ortc::SharedCapabilities::match(ortc::nativeCapabilities(), router));
}

bool Device::loaded() const
{
    return d->capabilities != nullptr;
}

bool Device::canProduce(const QString &kind) const
{
    return d->loaded().canProduce(kind);
}

QJsonObject Device::rtpCapabilities() const
{
    return d->loaded().receiveCapabilities().toJson();
}

std::unique_ptr<SendTransport> Device::createSendTransport(const QJsonObject &params)
{
    return d->createTransport<SendTransport>(params);
}

std::unique_ptr<RecvTransport> Device::createRecvTransport(const QJsonObject &params)
{
    return d->createTransport<RecvTransport>(params);
}

} // namespace corvane::sfu
