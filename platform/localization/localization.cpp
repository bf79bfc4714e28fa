/*
 * Loads one JSON table per language and answers Qt's text lookups from it through an installed
 * translator. At start, initialise picks a language from the stored choice or the system locale;
 * later, setLocale switches it, and both go through _load. _load replaces the table first and only
 * then updates the locale, reinstalls the translator and emits the signals, so a table that fails
 * to load leaves the previous language in place. Times are formatted in the current language but
 * keep the system's 12- or 24-hour habit, which initialise records.
 */
#include "platform/localization/localization.h"

#include "platform/async/engine_provisions.h"
#include "platform/async/errors.h"

#include <QCoreApplication>
#include <QSettings>

namespace corvane {

// Bridges Qt's translation calls to the table. Context, disambiguation and plural count are
// ignored, because the source text alone is the key.
class Localization::TableTranslator : public QTranslator {
public:
    TranslationTable table;

    // An empty answer makes Qt fall back to the source text, which is the key.
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return table.lookup(QString::fromUtf8(sourceText));
    }
    // The base class would report itself empty, since no .qm file is loaded, and Qt sends no
    // language-change event when an empty translator is installed.
    bool isEmpty() const override { return false; }
};

const QStringList &Localization::supportedLocaleCodes()
{
    // A code added here also needs a <code>.json in the table directory and a text under
    // common.languages.
    static const QStringList codes{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("tr"),
                                   QStringLiteral("es")};
    return codes;
}

Localization::Localization(QString tableDirectory, QSettings &settings, QObject *parent)
    : QObject(parent),
      _tableDirectory(std::move(tableDirectory)),
      _settings(settings),
      _translator(std::make_unique<TableTranslator>())
{
}

// The application holds a plain pointer to the translator, so it is taken out before the member
// that owns it is destroyed.
Localization::~Localization()
{
    QCoreApplication::removeTranslator(_translator.get());
}

Localization *Localization::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return providedByEngine<Localization>(qmlEngine);
}

QString Localization::chooseLocale(const std::optional<QString> &storedChoice, const QLocale &system)
{
    // QLocale brings the stored text into language_TERRITORY form, and the section below keeps the
    // language: "de_AT" gives "de". A stored text that Qt does not recognise becomes "C", matches
    // no code and ends at "en", without asking the system locale.
    const QString wanted = storedChoice ? QLocale(*storedChoice).name() : system.name();
    const QString language = wanted.section(QLatin1Char('_'), 0, 0);
    for (const QString &code : supportedLocaleCodes()) {
        if (code == language)
            return code;
    }
    return QStringLiteral("en");
}

void Localization::initialise(const QLocale &system)
{
    const QString timeFormat = system.timeFormat(QLocale::ShortFormat);
    // Qt marks a 12-hour format with AP or ap, so "h:mm AP" counts as 12-hour and "HH:mm" does
    // not.
    _systemUses12Hour = timeFormat.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    const QVariant stored = _settings.value(QLatin1String(storedLocaleKey));
    const std::optional<QString> storedChoice =
        stored.isValid() ? std::optional<QString>(stored.toString()) : std::nullopt;
    _load(chooseLocale(storedChoice, system));
}

// Returns false and publishes the error text when the table cannot be loaded. Nothing but
// _loadError has changed by then, because load throws before the assignment happens.
bool Localization::_load(const QString &code)
{
    try {
        _translator->table = TranslationTable::load(_tableDirectory + QLatin1Char('/') + code + QStringLiteral(".json"));
    } catch (const Error &error) {
        _loadError = error.displayText();
        emit loadErrorChanged();
        return false;
    }
    // The new locale is in place before the translator is reinstalled, so code that runs on the
    // language-change event already sees it.
    _currentLocale = code;
    QLocale::setDefault(QLocale(code));
    // Reinstalling sends the language-change event that makes QML re-evaluate its texts.
    QCoreApplication::removeTranslator(_translator.get());
    QCoreApplication::installTranslator(_translator.get());
    if (!_loadError.isEmpty()) {
        _loadError.clear();
        emit loadErrorChanged();
    }
    emit localeChanged();
    return true;
}

void Localization::setLocale(const QString &code)
{
    if (code == _currentLocale || !supportedLocaleCodes().contains(code))
        return;
    // The choice is stored only after a successful load, so a broken table is not picked again at
    // the next start.
    if (_load(code))
        _settings.setValue(QLatin1String(storedLocaleKey), code);
}

QString Localization::translate(const QString &key, const QVariantMap &arguments) const
{
    const QString text = _translator->table.lookup(key);
    // Placeholders are filled in even when the key itself stands in for a missing text.
    return TranslationTable::withArguments(text.isEmpty() ? key : text, arguments);
}

QString Localization::format(const QString &text, const QVariantMap &arguments) const
{
    return TranslationTable::withArguments(text, arguments);
}

QString Localization::languageLabelKey(const QString &code)
{
    // "de" gives "common.languages.de", while an unsupported "fr" gives "common.languages.en".
    const bool named = code != QLatin1String("en") && supportedLocaleCodes().contains(code);
    return QStringLiteral("common.languages.") + (named ? code : QStringLiteral("en"));
}

QString Localization::timeOfDay(const QDateTime &time) const
{
    const QLocale locale(_currentLocale);
    QString format = locale.timeFormat(QLocale::ShortFormat);
    const bool localeUses12Hour = format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    // The language's own format is kept when it agrees with the system. With German texts on a
    // 12-hour system, "HH:mm" is replaced by "h:mm AP", so 15:05 is shown as 3:05 with the
    // locale's afternoon marker.
    if (localeUses12Hour != _systemUses12Hour)
        format = _systemUses12Hour ? QStringLiteral("h:mm AP") : QStringLiteral("HH:mm");
    return locale.toString(time.toLocalTime().time(), format);
}

} // namespace corvane
