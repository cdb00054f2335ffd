/*
 * Builds TAvrDudeCommandLines from a programmer entry and a hex path and checks its Fuse, Flash
 * and Lock option lines by splitting them with QProcess::splitCommand into the arguments a tool
 * would get. The first pair of tests fixes the options each job carries for USBasp and for the
 * QLS-FT232R programmer. The second pair checks which paths are accepted. An accepted path reaches
 * the tool as one argument, while a rejected one leaves all three lines empty and sets Error.
 */
#include "programmer/TAvrDudeCommandLines.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

class TestAvrDudeCommandLines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toolReceivesOptions_data();
    void toolReceivesOptions();
    void pathStaysOneArgument_data();
    void pathStaysOneArgument();
};

void TestAvrDudeCommandLines::toolReceivesOptions_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QStringList>("expected");

    // The blank in this path must stay inside the flash argument after splitting.
    const QString hex = u"/tmp/work dir/Bootloader.hex"_s;
    // -u appears only in the fuse job.
    const QStringList fuses = {u"-V"_s, u"-u"_s,
                               u"-U"_s, u"lfuse:w:0xF7:m"_s,
                               u"-U"_s, u"hfuse:w:0xDE:m"_s,
                               u"-U"_s, u"efuse:w:0x05:m"_s};
    const QStringList flash = {u"-V"_s, u"-U"_s, u"flash:w:"_s + hex + u":i"_s};
    const QStringList lock = {u"-V"_s, u"-U"_s, u"lock:w:0x3C:m"_s};
    const QStringList usbasp = {u"-p"_s, u"atmega328p"_s, u"-c"_s, u"USBASP"_s};
    // The FT232R entry adds the port option -P ft0 after the programmer name.
    const QStringList ft232r = {u"-p"_s,         u"atmega328p"_s, u"-c"_s,
                                u"QLS-FT232R"_s, u"-P"_s,         u"ft0"_s};

    // A USBasp entry is the device's own name, in whatever letter case.
    QTest::newRow("usbasp fuses") << u"USBasp"_s << u"fuse"_s
                                  << usbasp + QStringList{u"-B"_s, u"93"_s} + fuses;
    QTest::newRow("usbasp flash") << u"usbasp"_s << u"flash"_s << usbasp + flash;
    QTest::newRow("usbasp lock") << u"USBASP"_s << u"lock"_s << usbasp + lock;
    // Only the fuse line carries the bit clock.
    QTest::newRow("ft232r fuses") << u"QLS-FT232R"_s << u"fuse"_s
                                  << ft232r + QStringList{u"-B"_s, u"2400"_s} + fuses;
    QTest::newRow("ft232r flash") << u"QLS-FT232R"_s << u"flash"_s << ft232r + flash;
    QTest::newRow("ft232r lock") << u"QLS-FT232R"_s << u"lock"_s << ft232r + lock;
}

void TestAvrDudeCommandLines::toolReceivesOptions()
{
    QFETCH(QString, entry);
    QFETCH(QString, job);
    QFETCH(QStringList, expected);

    const TAvrDudeCommandLines lines(entry, u"/tmp/work dir/Bootloader.hex"_s);
    // Any job name other than fuse or flash selects the lock line.
    const QString line = job == u"fuse"_s    ? lines.Fuse
                         : job == u"flash"_s ? lines.Flash
                                             : lines.Lock;
    // The lines are options only, starting with a blank.
    QVERIFY(line.startsWith(u' '));
    // splitCommand breaks at blanks outside double quotes, so the path with a blank becomes one
    // expected element only if the line quotes it.
    QCOMPARE(QProcess::splitCommand(line), expected);
}

void TestAvrDudeCommandLines::pathStaysOneArgument_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("built");

    // Blanks, a colon, an apostrophe and a non-ASCII letter are accepted, and the path still
    // arrives whole.
    QTest::newRow("blanks, colon, apostrophe")
        << u"/home/u/my files/it's:v2/B\u00F3ot.hex"_s << true;
    // A double quote, a line feed, an escape character or an empty path makes the constructor
    // refuse the path.
    QTest::newRow("double quote adds options") << u"/tmp/a\" -U eeprom:w:0x00:m \"b.hex"_s << false;
    QTest::newRow("tripled quote") << u"/tmp/a\"\"\"b.hex"_s << false;
    QTest::newRow("line feed") << u"/tmp/a\nb.hex"_s << false;
    QTest::newRow("escape") << u"/tmp/\x1B[2Jb.hex"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestAvrDudeCommandLines::pathStaysOneArgument()
{
    QFETCH(QString, path);
    QFETCH(bool, built);

    const TAvrDudeCommandLines lines(u"QLS-FT232R"_s, path);
    if (!built) {
        // No fuse or lock bits either: they are of no use without the bootloader.
        QVERIFY(lines.Fuse.isEmpty() && lines.Flash.isEmpty() && lines.Lock.isEmpty());
        QVERIFY(!lines.Error.isEmpty());
        return;
    }
    QVERIFY(lines.Error.isEmpty());
    QCOMPARE(QProcess::splitCommand(lines.Flash),
             (QStringList{u"-p"_s, u"atmega328p"_s, u"-c"_s, u"QLS-FT232R"_s, u"-P"_s, u"ft0"_s,
                          u"-V"_s, u"-U"_s, u"flash:w:"_s + path + u":i"_s}));
}

QTEST_GUILESS_MAIN(TestAvrDudeCommandLines)
#include "tst_AvrDudeCommandLines.moc"
