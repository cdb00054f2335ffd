/*
 * Checks that TGcfgReply::Parse splits a "+GCFG:" reply into volume, fade field, auto fade, fade
 * volume, mute, playing and title, after RemoveWhiteSpace has stripped the line. Each data row
 * holds one reply line and the seven values it must yield, and parse() strips, parses and compares
 * every field. The rows show the rules: the third field sets mute and the fifth sets playing only
 * when it reads "1", and a title is kept only while playing.
 */
#include "base/Utils.h"
#include "player/TGcfgReply.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The "+GCFG:" reader fed with reply lines the way the window and the CLI see
// them: white space already removed.
class tst_GcfgReply : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
};

void tst_GcfgReply::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("volume");
    QTest::addColumn<QString>("fadeField");
    QTest::addColumn<bool>("autoFade");
    QTest::addColumn<int>("fadeVolume");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("title");

    QTest::newRow("idle, fade off")
        << u"+GCFG:120,0,0,0,0"_s << 120 << u"0"_s << false << 0 << false << false << QString();
    QTest::newRow("playing, blanks in title")
        << u"+GCFG: 120, 0, 1, 0, 1, MY SONG.WAV\r"_s << 120 << u"0"_s << false << 0 << true << true
        << u"MYSONG.WAV"_s;
    // The second field is kept as text and, when numeric, also read as the fade volume; 80 here is
    // not "0", so auto fade is on.
    QTest::newRow("fade volume") << u"+GCFG:120,80,0,0,0,X"_s << 120 << u"80"_s << true << 80
                                 << false << false << QString();
    // Everything after the fifth comma is the title, so "A,B.WAV" keeps its comma.
    QTest::newRow("title keeps its commas") << u"+GCFG:5,0,0,0,1,A,B.WAV"_s << 5 << u"0"_s << false
                                            << 0 << false << true << u"A,B.WAV"_s;
    QTest::newRow("playing without a title")
        << u"+GCFG:5,0,0,0,1"_s << 5 << u"0"_s << false << 0 << false << true << QString();
    // Only "1" counts as on; an absent fade field is not "0", so fading reads as on.
    QTest::newRow("fields missing")
        << u"+GCFG:"_s << 0 << QString() << true << 0 << false << false << QString();
    // "abc" reads as volume 0, "x" gives fade volume 0, "2" and "yes" are not "1" so mute and
    // playing stay off, and "T" is dropped because nothing plays.
    QTest::newRow("not numbers") << u"+GCFG:abc,x,2,0,yes,T"_s << 0 << u"x"_s << true << 0 << false
                                 << false << QString();
    QTest::newRow("empty fields") << u"+GCFG:,,,,,"_s << 0 << QString() << true << 0 << false
                                  << false << QString();
}

void tst_GcfgReply::parse()
{
    QFETCH(QString, line);
    // The "blanks in title" row relies on this strip: " MY SONG.WAV\r" reaches Parse as
    // "MYSONG.WAV".
    const TGcfgReply r = TGcfgReply::Parse(RemoveWhiteSpace(line));
    QTEST(r.volume, "volume");
    QTEST(r.fadeField, "fadeField");
    QTEST(r.autoFade, "autoFade");
    QTEST(r.fadeVolume, "fadeVolume");
    QTEST(r.mute, "mute");
    QTEST(r.playing, "playing");
    QTEST(r.title, "title");
}

QTEST_GUILESS_MAIN(tst_GcfgReply)
#include "tst_gcfgreply.moc"
