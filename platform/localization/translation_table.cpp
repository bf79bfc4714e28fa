/*
 * Reads a language's JSON file into an object and finds texts in it by dotted key. Loading throws
 * on failure, whereas a lookup that finds nothing returns an empty text and leaves the fallback to
 * the caller.
 */
#include "platform/localization/translation_table.h"

#include "platform/async/errors.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace corvane {

TranslationTable TranslationTable::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("Could not read the translation table %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // An empty file ends here too, since it is not valid JSON.
    if (error.error != QJsonParseError::NoError)
        throw PlatformError(QStringLiteral("The translation table %1 is not valid JSON: %2 (at character %3)")
                                .arg(path, error.errorString())
                                .arg(error.offset));
    if (!document.isObject())
        throw PlatformError(QStringLiteral("The translation table %1 must hold a JSON object.").arg(path));
    return TranslationTable(document.object());
}

QString TranslationTable::lookup(const QString &key) const
{
    const QJsonValue whole = _root.value(key);
    if (whole.isString())
        return whole.toString();
    // Without a dot, the walk would only repeat the lookup that has just failed.
    if (!key.contains(QLatin1Char('.')))
        return {};
    QJsonValue node = _root;
    // For "common.languages.de" the walk opens "common", then "languages", and reads "de". A
    // segment that is absent or not an object ends it early, and a key that stops at an object
    // gives an empty text.
    for (const QString &segment : key.split(QLatin1Char('.'))) {
        if (!node.isObject())
            return {};
        node = node.toObject().value(segment);
    }
    return node.isString() ? node.toString() : QString();
}

QString TranslationTable::withArguments(QString text, const QVariantMap &arguments)
{
    // With count = 3, "{count} new" becomes "3 new". A placeholder without an argument stays in
    // the text as it is.
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it)
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value().toString());
    return text;
}

} // namespace corvane
