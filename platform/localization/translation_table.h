#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace corvane {

// One language's texts, read from a JSON object of nested objects.
class TranslationTable {
public:
    TranslationTable() = default;
    explicit TranslationTable(QJsonObject root) : _root(std::move(root)) {}

    // Throws PlatformError with a readable text when the file cannot be read or parsed.
    static TranslationTable load(const QString &path);

    // The text for a key: first a member named by the whole key, then a walk through
    // nested objects one dotted segment at a time. An empty text when there is none.
    QString lookup(const QString &key) const;

    // Replaces every {name} by the argument's value.
    static QString withArguments(QString text, const QVariantMap &arguments);

private:
    QJsonObject _root;
};

} // namespace corvane
