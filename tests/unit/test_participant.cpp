/*
 * Checks the initials made from a name, the colour picked for a seed, and when a participant
 * signals a change. The first two are static functions fed from data tables, so they need no
 * participant object; the third watches one object through a signal spy. The expected initials and
 * colours are literals, so a change to word splitting or to the palette shows up as failing rows.
 */
#include "models/participant.h"

#include <QtTest>

using corvane::Participant;

class TestParticipant : public QObject {
    Q_OBJECT

private slots:
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "blue sky" << "BS";
        QTest::newRow("one word, padded") << "  green  " << "GR";
        // With two or more words, the first and the last supply one letter each.
        QTest::newRow("middle words ignored") << "a b c" << "AC";
        // A single word gives its first two code units, upper-cased; a lone letter is doubled.
        QTest::newRow("one letter") << "x" << "XX";
        QTest::newRow("empty") << "" << "??";
        QTest::newRow("spaces only") << "   " << "??";
        QTest::newRow("line terminators and BOM only") << QString::fromUtf16(u"\u2028\uFEFF\n") << "??";
        QTest::newRow("split at no-break space") << QString::fromUtf16(u"ada\u00A0lovelace") << "AL";
        QTest::newRow("split at byte-order mark") << QString::fromUtf16(u"ada\uFEFFlovelace") << "AL";
        // A flag is one grapheme of four code units; an accent stays with its letter.
        QTest::newRow("grapheme clusters") << QString::fromUtf16(u"\U0001F1E9\U0001F1EA e\u0301mile")
                                           << QString::fromUtf16(u"\U0001F1E9\U0001F1EAE\u0301");
        QTest::newRow("one word: second code unit") << QString::fromUtf16(u"\u00e9mile") << QString::fromUtf16(u"\u00c9M");
    }

    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(Participant::buildInitials(name), initials);
    }

    void seedColours_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QRgb>("colour");
        // The sum is that of the seed's UTF-16 code units, here 97 + 98 + 99. An empty seed, sum
        // 0, gets the same colour.
        QTest::newRow("abc, sum 294") << "abc" << QRgb(0xFF0EA5E9);
        QTest::newRow("local, sum 523") << "local" << QRgb(0xFF22C55E);
        QTest::newRow("xyz, sum 363") << "xyz" << QRgb(0xFFE879F9);
        QTest::newRow("empty") << "" << QRgb(0xFF0EA5E9);
        // The surrogates 0xD83D and 0xDE00 add up to 112189, while the code point itself is
        // 128512.
        QTest::newRow("code units, not code points") << QString::fromUtf16(u"\U0001F600") << QRgb(0xFF22C55E);
    }

    void seedColours()
    {
        QFETCH(QString, seed);
        QFETCH(QRgb, colour);
        QCOMPARE(Participant::colorForSeed(seed).rgba(), colour);
    }

    void changesNotifyOnlyWhenTheyChange()
    {
        Participant participant("peer-1", "Ada", "peer-1");
        QSignalSpy changed(&participant, &Participant::changed);
        // A new participant is already unmuted with video on, so these two calls change nothing
        // and must stay silent.
        participant.setMuted(false);
        participant.setVideoEnabled(true);
        QCOMPARE(changed.size(), 0);
        participant.setPinned(true);
        participant.setRotation(90);
        QCOMPARE(changed.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestParticipant)
#include "test_participant.moc"
