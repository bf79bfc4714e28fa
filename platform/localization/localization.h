#pragma once

#include "platform/localization/translation_table.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QTranslator>

#include <memory>
#include <optional>

class QSettings;
class QQmlEngine;
class QJSEngine;

namespace corvane {

// The application's translations: the current language's table, the stored choice
// and the switch between languages. QML texts are looked up through qsTr(key), which
// this facility answers; switching languages makes the engine re-evaluate them.
class Localization : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentLocale READ currentLocale NOTIFY localeChanged)
    Q_PROPERTY(QStringList supportedLocales READ supportedLocales CONSTANT)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)

public:
    static const QStringList &supportedLocaleCodes();
    static constexpr const char *storedLocaleKey = "locale";

    // tableDirectory holds <code>.json; settings keeps the chosen language.
    Localization(QString tableDirectory, QSettings &settings, QObject *parent = nullptr);
    ~Localization() override;

    static Localization *create(QQmlEngine *qmlEngine, QJSEngine *);

    // The supported language whose code matches the wanted locale's language, else "en".
    static QString chooseLocale(const std::optional<QString> &storedChoice, const QLocale &system);

    // Reads the stored choice once and loads the table of the start language.
    void initialise(const QLocale &system);

    QString currentLocale() const { return _currentLocale; }
    QStringList supportedLocales() const { return supportedLocaleCodes(); }
    QString loadError() const { return _loadError; }

    // A missing key is shown as the key itself.
    QString translate(const QString &key, const QVariantMap &arguments = {}) const;
    Q_INVOKABLE QString format(const QString &text, const QVariantMap &arguments) const;

    // The key of a language's name in the menu; English for any other code.
    Q_INVOKABLE static QString languageLabelKey(const QString &code);

    // Hour and minute in the current language, 12- or 24-hour as the system is set.
    Q_INVOKABLE QString timeOfDay(const QDateTime &time) const;

    // Loads the language's table, switches every text to it, then stores the choice.
    // Choosing the current language does nothing.
    Q_INVOKABLE void setLocale(const QString &code);

signals:
    void localeChanged();
    void loadErrorChanged();

private:
    class TableTranslator;

    bool _load(const QString &code);

    QString _tableDirectory;
    QSettings &_settings;
    QString _currentLocale;
    QString _loadError;
    bool _systemUses12Hour = false;
    std::unique_ptr<TableTranslator> _translator;
};

} // namespace corvane
