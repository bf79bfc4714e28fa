#pragma once

#include "platform/async/package_info.h"

#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace corvane {

// The version line under the entry screens. One request for the version information
// serves every footer: it starts when the first footer asks and later footers reuse it.
class AppVersion : public QObject {
    Q_OBJECT
    // Empty until the information has arrived, and when it could not be read.
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit AppVersion(QObject *parent = nullptr) : QObject(parent) {}

    static AppVersion *create(QQmlEngine *qmlEngine, QJSEngine *);

    static QString formatVersion(const PackageInfo &info);

    QString text() const { return _text; }
    Q_INVOKABLE void request();

signals:
    void textChanged();

private:
    QCoro::Task<> _load();

    bool _requested = false;
    QString _text;
};

} // namespace corvane
