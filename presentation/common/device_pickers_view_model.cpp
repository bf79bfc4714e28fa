/*
 * Turns the service's device list and devices in use into what the pickers show, and passes
 * choices back to it. Lists and ids are derived on each read, not stored, so the service's change
 * signals are simply forwarded. A choice runs as a coroutine that ends by setting or clearing the
 * error and having the pickers read the ids in use again.
 */
#include "presentation/common/device_pickers_view_model.h"

#include "platform/async/errors.h"
#include "services/mediasoup_service.h"

#include <QVariantMap>

namespace corvane {

DevicePickersViewModel::DevicePickersViewModel(QObject *parent) : QObject(parent) {}

void DevicePickersViewModel::setService(MediasoupService *service)
{
    if (_service == service)
        return;
    // Without this, a replaced service would go on triggering re-reads here.
    if (_service)
        QObject::disconnect(_service, nullptr, this, nullptr);
    _service = service;
    if (_service) {
        QObject::connect(_service, &MediasoupService::devicesChanged, this, &DevicePickersViewModel::devicesChanged);
        QObject::connect(_service, &MediasoupService::devicesInUseChanged, this, &DevicePickersViewModel::devicesInUseChanged);
    }
    // Both results depend on the service, so they are re-read even when it becomes null.
    emit devicesChanged();
    emit devicesInUseChanged();
}

void DevicePickersViewModel::setDefaultLabel(const QString &label)
{
    if (_defaultLabel == label)
        return;
    _defaultLabel = label;
    // The label is part of each list's first entry, so the lists themselves change.
    emit devicesChanged();
}

QVariantList DevicePickersViewModel::_entries(const QString &kind) const
{
    QVariantList entries{QVariantMap{{QStringLiteral("deviceId"), QString()}, {QStringLiteral("label"), _defaultLabel}}};
    if (!_service)
        return entries;
    for (const webrtc::DeviceInfo &device : _service->devices()) {
        if (device.kind == kind)
            entries.append(QVariantMap{{QStringLiteral("deviceId"), device.deviceId}, {QStringLiteral("label"), device.label}});
    }
    return entries;
}

QString DevicePickersViewModel::_inUse(const QString &kind) const
{
    // Without a service the id is empty, which matches the default entry.
    return _service ? _service->deviceInUse(kind) : QString();
}

void DevicePickersViewModel::choose(const QString &kind, const QString &deviceId)
{
    // Choosing the device already in use does nothing and leaves an earlier error standing.
    if (_service && deviceId != _inUse(kind))
        _choose(kind, deviceId);
}

// The parameters are taken by value because the coroutine can outlive the references passed to
// choose().
QCoro::Task<> DevicePickersViewModel::_choose(QString kind, QString deviceId)
{
    const QPointer<DevicePickersViewModel> self(this);
    const QPointer<MediasoupService> service = _service;
    QString failure;
    try {
        QCoro::Task<> selecting = service->selectDevice(kind, deviceId);
        co_await std::move(selecting);
    } catch (const std::exception &error) {
        failure = displayTextOf(error);
    }
    // The view model may be gone after the wait, so no member is touched before this check.
    if (!self)
        co_return;
    _setError(failure);
    // A picker left on a device that could not be opened goes back to the one in use.
    emit devicesInUseChanged();
}

void DevicePickersViewModel::_setError(const QString &error)
{
    if (_error == error)
        return;
    _error = error;
    emit errorChanged();
}

} // namespace corvane
