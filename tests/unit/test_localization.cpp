/*
 * Checks text lookup, argument filling and the choice of language on plain values, then a whole
 * Localization on small tables in a temporary directory, and last the tables and QML files built
 * into the resources. In the middle group each test makes its own fixture, hands its directory and
 * settings to a Localization and calls initialise() with a system locale before it switches
 * languages. Results are read back as translated text, as signals and as the stored locale, which
 * shows whether a choice would outlive the run.
 */
#include "platform/localization/localization.h"
#include "platform/localization/translation_table.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>

namespace corvane {
namespace {

QJsonObject parseObject(const QByteArray &json)
{
    // Text that is not valid JSON, or not an object, gives an empty object here, so a mistake in a
    // test's literal shows up as missing keys.
    return QJsonDocument::fromJson(json).object();
}

// Every text of a table by its dotted key.
void flatten(const QJsonObject &object, const QString &prefix, std::map<QString, QString> &into)
{
    // Nested objects add their key to the prefix: {"a":{"b":"x"}} is stored as "a.b" with the text
    // "x". A value that is neither object nor text is stored as an empty string, which the check
    // of the shipped tables then reports.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (it->isObject())
            flatten(it->toObject(), key, into);
        else
            into[key] = it->toString();
    }
}

QSet<QString> argumentNames(const QString &text)
{
    // At least one word character is needed between the braces, so "{}" is no argument. Compiled
    // once, since this runs for every text of every table.
    static const QRegularExpression argument(QStringLiteral("\\{(\\w+)\\}"));
    // A set, because a translation may name its arguments in another order or repeat one.
    QSet<QString> names;
    for (const auto &match : argument.globalMatch(text))
        names.insert(match.captured(1));
    return names;
}

// A table directory with one small table per supported language, and settings in
// an ini file of its own.
struct LocalizationFixture {
    QTemporaryDir directory;
    // Optional because the file path is known only once the directory exists. Declared after the
    // directory so that it is destroyed first and can still write its file there.
    std::optional<QSettings> settings;

    LocalizationFixture()
    {
        // The greeting differs in every language, so the translated text alone tells which table
        // is loaded.
        write("en", R"({"greeting":"Hello","welcome":"Hello {name}"})");
        write("de", R"({"greeting":"Hallo","welcome":"Hallo {name}"})");
        write("tr", R"({"greeting":"Merhaba","welcome":"Merhaba {name}"})");
        write("es", R"({"greeting":"Hola","welcome":"Hola {name}"})");
        settings.emplace(directory.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    }

    void write(const QString &code, const QByteArray &content)
    {
        // Truncating lets a test replace one of the tables written by the constructor with a
        // broken one.
        QFile file(directory.filePath(code + QStringLiteral(".json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // What another run of the application would read.
    QVariant storedLocale()
    {
        // Writes pending changes out, then reads through a second QSettings object. If nothing was
        // stored the result is an invalid QVariant, which the tests compare with QVariant().
        settings->sync();
        return QSettings(settings->fileName(), QSettings::IniFormat).value(QStringLiteral("locale"));
    }
};

} // namespace

class TestLocalization : public QObject {
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void withArguments_data();
    void withArguments();
    void chooseLocale_data();
    void chooseLocale();
    void languageLabelKey_data();
    void languageLabelKey();

    void initialiseStartsInTheStoredLanguage();
    void switchingLanguageStoresTheChoiceAndRetranslates();
    void choosingTheCurrentOrAnUnsupportedLanguageStoresNothing();
    void brokenTableKeepsThePreviousLanguage_data();
    void brokenTableKeepsThePreviousLanguage();
    void missingKeyShowsTheKey();

    void shippedTablesAgree();
};

void TestLocalization::lookup_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    QTest::newRow("top level") << "plain" << "p";
    // The table holds both a key "a.b" and an object "a" with a "b" inside; the whole key is tried
    // first, so "whole" is found and not "nested".
    QTest::newRow("whole dotted key wins over the walk") << "a.b" << "whole";
    QTest::newRow("nested walk") << "a.c.d" << "deep";
    // An empty result stands for no text. QString treats null and empty as equal, so these rows
    // accept either.
    QTest::newRow("object is no text") << "a.c" << "";
    QTest::newRow("number is no text") << "a.n" << "";
    QTest::newRow("walk through a text") << "plain.x" << "";
    QTest::newRow("missing") << "missing" << "";
    QTest::newRow("missing nested") << "a.missing" << "";
    QTest::newRow("empty key") << "" << "";
}

void TestLocalization::lookup()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    const TranslationTable table(
        parseObject(R"({"plain":"p","a.b":"whole","a":{"b":"nested","n":1,"c":{"d":"deep"}}})"));
    QCOMPARE(table.lookup(key), text);
}

void TestLocalization::withArguments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("arguments");
    QTest::addColumn<QString>("result");

    // Values are turned into text, so the number 2 fills both places.
    QTest::newRow("every occurrence") << "{n} and {n}" << QVariantMap{{"n", 2}} << "2 and 2";
    QTest::newRow("unknown braces stay") << "{other} {n} {}" << QVariantMap{{"n", "x"}} << "{other} x {}";
    QTest::newRow("several arguments") << "{a}{b}" << QVariantMap{{"a", "1"}, {"b", "2"}} << "12";
    QTest::newRow("no arguments") << "{n}" << QVariantMap{} << "{n}";
}

void TestLocalization::withArguments()
{
    QFETCH(QString, text);
    QFETCH(QVariantMap, arguments);
    QFETCH(QString, result);
    QCOMPARE(TranslationTable::withArguments(text, arguments), result);
}

void TestLocalization::chooseLocale_data()
{
    // A column of its own, because a string column cannot tell a missing choice from an empty one.
    QTest::addColumn<bool>("hasStoredChoice");
    QTest::addColumn<QString>("storedChoice");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("chosen");

    QTest::newRow("stored beats system") << true << "de" << "tr_TR" << "de";
    QTest::newRow("stored English beats system") << true << "en" << "de_DE" << "en";
    // Only the language part counts, for a stored choice as for the system's: es_MX gives es.
    QTest::newRow("stored with a region") << true << "es_MX" << "de_DE" << "es";
    QTest::newRow("system Turkish") << false << "" << "tr_TR" << "tr";
    QTest::newRow("system German of another region") << false << "" << "de_AT" << "de";
    QTest::newRow("system Spanish") << false << "" << "es_ES" << "es";
    // English is the fallback for a system language without a table.
    QTest::newRow("system unsupported") << false << "" << "fr_FR" << "en";
    QTest::newRow("system C") << false << "" << "C" << "en";
}

void TestLocalization::chooseLocale()
{
    QFETCH(bool, hasStoredChoice);
    QFETCH(QString, storedChoice);
    QFETCH(QString, system);
    QFETCH(QString, chosen);
    const std::optional<QString> stored = hasStoredChoice ? std::optional<QString>(storedChoice) : std::nullopt;
    QCOMPARE(Localization::chooseLocale(stored, QLocale(system)), chosen);
}

void TestLocalization::languageLabelKey_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("key");

    QTest::newRow("de") << "de" << "common.languages.de";
    QTest::newRow("tr") << "tr" << "common.languages.tr";
    QTest::newRow("es") << "es" << "common.languages.es";
    QTest::newRow("en") << "en" << "common.languages.en";
    // A code without a table gets the English label's key, in line with the fallback in
    // chooseLocale().
    QTest::newRow("unsupported") << "fr" << "common.languages.en";
    QTest::newRow("empty") << "" << "common.languages.en";
}

void TestLocalization::languageLabelKey()
{
    QFETCH(QString, code);
    QFETCH(QString, key);
    QCOMPARE(Localization::languageLabelKey(code), key);
}

void TestLocalization::initialiseStartsInTheStoredLanguage()
{
    LocalizationFixture fixture;
    fixture.settings->setValue(QStringLiteral("locale"), QStringLiteral("de"));
    Localization localization(fixture.directory.path(), *fixture.settings);
    localization.initialise(QLocale(QStringLiteral("tr_TR")));
    QCOMPARE(localization.currentLocale(), QStringLiteral("de"));
    QCOMPARE(localization.translate(QStringLiteral("greeting")), QStringLiteral("Hallo"));
    QCOMPARE(localization.loadError(), QString());

    // A second fixture, since the first one's settings hold a choice that would again win over the
    // system's language.
    LocalizationFixture unstored;
    Localization fromSystem(unstored.directory.path(), *unstored.settings);
    fromSystem.initialise(QLocale(QStringLiteral("tr_TR")));
    QCOMPARE(fromSystem.currentLocale(), QStringLiteral("tr"));
    QCOMPARE(fromSystem.translate(QStringLiteral("greeting")), QStringLiteral("Merhaba"));
}

void TestLocalization::switchingLanguageStoresTheChoiceAndRetranslates()
{
    LocalizationFixture fixture;
    Localization localization(fixture.directory.path(), *fixture.settings);
    localization.initialise(QLocale(QStringLiteral("en_US")));
    // Made after initialise(), so the count covers only the switch.
    QSignalSpy localeChanged(&localization, &Localization::localeChanged);

    localization.setLocale(QStringLiteral("es"));
    QCOMPARE(localeChanged.size(), 1);
    QCOMPARE(localization.currentLocale(), QStringLiteral("es"));
    QCOMPARE(fixture.storedLocale(), QVariant(QStringLiteral("es")));
    QCOMPARE(localization.translate(QStringLiteral("welcome"), {{QStringLiteral("name"), QStringLiteral("Ada")}}),
             QStringLiteral("Hola Ada"));
    // QML's qsTr reaches the table through the application's translators.
    QCOMPARE(QCoreApplication::translate("Main", "greeting"), QStringLiteral("Hola"));
}

void TestLocalization::choosingTheCurrentOrAnUnsupportedLanguageStoresNothing()
{
    LocalizationFixture fixture;
    Localization localization(fixture.directory.path(), *fixture.settings);
    localization.initialise(QLocale(QStringLiteral("de_DE")));
    QSignalSpy localeChanged(&localization, &Localization::localeChanged);

    // Neither call may do anything: "de" is already in use and "fr" has no table.
    localization.setLocale(QStringLiteral("de"));
    localization.setLocale(QStringLiteral("fr"));
    QCOMPARE(localeChanged.size(), 0);
    QCOMPARE(localization.currentLocale(), QStringLiteral("de"));
    // Storing "de" would pin the language against a later change of the system's.
    QCOMPARE(fixture.storedLocale(), QVariant());
}

void TestLocalization::brokenTableKeepsThePreviousLanguage_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("errorPart");

    // The text breaks off inside a string, so parsing fails. The next row parses but holds an
    // array, which has a message of its own.
    QTest::newRow("invalid JSON") << true << QByteArray(R"({"greeting": "Hallo)") << "is not valid JSON";
    QTest::newRow("not an object") << true << QByteArray(R"(["Hallo"])") << "must hold a JSON object";
    QTest::newRow("missing file") << false << QByteArray() << "Could not read the translation table";
}

void TestLocalization::brokenTableKeepsThePreviousLanguage()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QString, errorPart);

    LocalizationFixture fixture;
    // The German table is spoiled before the Localization exists, while the start is in English.
    // The single error counted below therefore belongs to the switch.
    if (present)
        fixture.write(QStringLiteral("de"), content);
    else
        QVERIFY(QFile::remove(fixture.directory.filePath(QStringLiteral("de.json"))));
    Localization localization(fixture.directory.path(), *fixture.settings);
    localization.initialise(QLocale(QStringLiteral("en_US")));
    QSignalSpy loadErrorChanged(&localization, &Localization::loadErrorChanged);

    localization.setLocale(QStringLiteral("de"));
    QCOMPARE(loadErrorChanged.size(), 1);
    QVERIFY2(localization.loadError().contains(errorPart), qPrintable(localization.loadError()));
    QVERIFY2(localization.loadError().contains(QStringLiteral("de.json")), qPrintable(localization.loadError()));
    // A failed switch must leave everything as it was: the language, its loaded texts and the
    // settings.
    QCOMPARE(localization.currentLocale(), QStringLiteral("en"));
    QCOMPARE(localization.translate(QStringLiteral("greeting")), QStringLiteral("Hello"));
    QCOMPARE(fixture.storedLocale(), QVariant());

    // A good table afterwards clears the error.
    localization.setLocale(QStringLiteral("tr"));
    QCOMPARE(localization.loadError(), QString());
    QCOMPARE(localization.translate(QStringLiteral("greeting")), QStringLiteral("Merhaba"));
}

void TestLocalization::missingKeyShowsTheKey()
{
    LocalizationFixture fixture;
    Localization localization(fixture.directory.path(), *fixture.settings);
    localization.initialise(QLocale(QStringLiteral("en_US")));
    QCOMPARE(localization.translate(QStringLiteral("prejoin.missing")), QStringLiteral("prejoin.missing"));
    // Qt falls back on the source text when no translator has an answer, so the key shows here
    // too.
    QCOMPARE(QCoreApplication::translate("Main", "prejoin.missing"), QStringLiteral("prejoin.missing"));
}

void TestLocalization::shippedTablesAgree()
{
    std::map<QString, std::map<QString, QString>> tables;
    for (const QString &code : Localization::supportedLocaleCodes()) {
        QFile file(QStringLiteral(":/assets/translations/%1.json").arg(code));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(document.isObject(), qPrintable(code + QStringLiteral(": ") + error.errorString()));
        flatten(document.object(), {}, tables[code]);
    }

    // English is the reference. The loop below covers English as well, so an empty text in it is
    // also reported.
    const auto &english = tables.at(QStringLiteral("en"));
    for (const auto &[code, table] : tables) {
        for (const auto &[key, text] : english) {
            // This check has to come before the at() calls, which throw on a missing key; a failed
            // QVERIFY2 leaves the test first.
            QVERIFY2(table.count(key), qPrintable(code + QStringLiteral(" lacks ") + key));
            QVERIFY2(!table.at(key).isEmpty(), qPrintable(code + QStringLiteral(" has no text for ") + key));
            QVERIFY2(argumentNames(table.at(key)) == argumentNames(text),
                     qPrintable(code + QStringLiteral(" names other arguments in ") + key));
        }
        // The reverse direction. With the loop above it shows that every table has exactly the
        // English keys.
        for (const auto &entry : table)
            QVERIFY2(english.count(entry.first), qPrintable(code + QStringLiteral(" has the extra key ") + entry.first));
    }

    // Every key a shipped QML file looks up by a literal, and every language name.
    QStringList usedKeys;
    // Finds calls with one literal and nothing else in the parentheses, and captures the text
    // between the quotes: qsTr("common.ok") gives common.ok. A key put together at run time, or a
    // call with further arguments, is not matched.
    static const QRegularExpression literalKey(QStringLiteral(R"(qsTr\(\s*"([^"]*)\"\s*\))"));
    QDirIterator qmlFiles(QStringLiteral(":/qt/qml/Corvane"), {QStringLiteral("*.qml")}, QDir::Files,
                          QDirIterator::Subdirectories);
    int qmlFileCount = 0;
    while (qmlFiles.hasNext()) {
        QFile file(qmlFiles.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        ++qmlFileCount;
        for (const auto &match : literalKey.globalMatch(QString::fromUtf8(file.readAll())))
            usedKeys.append(match.captured(1));
    }
    // With no files found the loop would not run and the key check would pass without having
    // looked at any QML.
    QVERIFY2(qmlFileCount > 0, "the QML files are not in the resources");
    for (const QString &code : Localization::supportedLocaleCodes())
        usedKeys.append(Localization::languageLabelKey(code));
    // Looking in English is enough, because the loops above have shown that the other tables hold
    // the same keys.
    for (const QString &key : std::as_const(usedKeys))
        QVERIFY2(english.count(key), qPrintable(QStringLiteral("en.json lacks ") + key));
}

} // namespace corvane

// No GUI is needed, but a QCoreApplication is: the translators that QCoreApplication::translate()
// asks are installed on it.
QTEST_GUILESS_MAIN(corvane::TestLocalization)
#include "test_localization.moc"
