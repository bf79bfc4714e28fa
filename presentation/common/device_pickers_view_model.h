#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <qcoro/qcorotask.h>

namespace corvane {

class MediasoupService;

// The camera, microphone and speaker pickers of the pre-join screen and the meeting's
// device sheet: the devices present, by name, as they come and go; the one of each
// kind in use; a choice switches it through the service (which remembers it). The
// screen's state that owns the service hands it over.
// Each list starts with the system's default (device id ""), named by defaultLabel.
class DevicePickersViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString defaultLabel READ defaultLabel WRITE setDefaultLabel NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList cameras READ cameras NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList speakers READ speakers NOTIFY devicesChanged)
    Q_PROPERTY(QString cameraId READ cameraId NOTIFY devicesInUseChanged)
    Q_PROPERTY(QString microphoneId READ microphoneId NOTIFY devicesInUseChanged)
    Q_PROPERTY(QString speakerId READ speakerId NOTIFY devicesInUseChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit DevicePickersViewModel(QObject *parent = nullptr);

    MediasoupService *service() const { return _service; }
    void setService(MediasoupService *service);
    QString defaultLabel() const { return _defaultLabel; }
    void setDefaultLabel(const QString &label);

    // Entries {"deviceId", "label"}, the default first.
    QVariantList cameras() const { return _entries(QStringLiteral("videoinput")); }
    QVariantList microphones() const { return _entries(QStringLiteral("audioinput")); }
    QVariantList speakers() const { return _entries(QStringLiteral("audiooutput")); }
    QString cameraId() const { return _inUse(QStringLiteral("videoinput")); }
    QString microphoneId() const { return _inUse(QStringLiteral("audioinput")); }
    QString speakerId() const { return _inUse(QStringLiteral("audiooutput")); }
    // Why the latest choice could not be switched to; empty after one that could.
    QString error() const { return _error; }

    // `kind`: "videoinput", "audioinput" or "audiooutput".
    Q_INVOKABLE void choose(const QString &kind, const QString &deviceId);

signals:
    void devicesChanged();
    void devicesInUseChanged();
    void errorChanged();

private:
    QVariantList _entries(const QString &kind) const;
    QString _inUse(const QString &kind) const;
    QCoro::Task<> _choose(QString kind, QString deviceId);
    void _setError(const QString &error);

    QPointer<MediasoupService> _service;
    QString _defaultLabel;
    QString _error;
};

} // namespace corvane
