#pragma once

#include <QString>

namespace corvane {

// The camera, microphone and speaker the user chose, by device id; empty: the
// system's default. Kinds are named as devices are: "videoinput", "audioinput",
// "audiooutput".
struct DeviceChoice {
    QString camera;
    QString microphone;
    QString speaker;

    // Null for a kind that is none of the three.
    QString *of(const QString &kind)
    {
        if (kind == QLatin1String("videoinput"))
            return &camera;
        if (kind == QLatin1String("audioinput"))
            return &microphone;
        if (kind == QLatin1String("audiooutput"))
            return &speaker;
        return nullptr;
    }
    const QString *of(const QString &kind) const { return const_cast<DeviceChoice *>(this)->of(kind); }
};

} // namespace corvane
