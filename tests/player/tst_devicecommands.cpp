/*
 * Checks that DeviceCmd builds AT+PLAY and AT+FREAD lines from card folder and file names. Names
 * holding a comma, a control character or a letter beyond Latin-1 are refused with an empty
 * command and an error message. The message shows the name with no control character left in it.
 */
#include "player/DeviceCommands.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_DeviceCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cardNames_data();
    void cardNames();
    void refusalShowsNameEscaped();
};

void tst_DeviceCommands::cardNames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    // An empty value means the command is refused. An empty errorHas means no error is expected.
    QTest::addColumn<QString>("play"); // empty: refused
    QTest::addColumn<QString>("errorHas");
    QTest::newRow("root") << QString() << u"SONG.WAV"_s << u"AT+PLAY=110,,SONG.WAV"_s << QString();
    QTest::newRow("blanks and Latin-1 letters")
        << u"/MY MUSIC"_s << u"CAFÉ ÿ.WAV"_s << u"AT+PLAY=110,/MY MUSIC,CAFÉ ÿ.WAV"_s << QString();
    QTest::newRow("comma in file") << QString() << u"A,B.WAV"_s << QString() << u"comma"_s;
    QTest::newRow("comma in folder") << u"/A,B"_s << u"X.WAV"_s << QString() << u"comma"_s;
    QTest::newRow("CR adds a command")
        << QString() << u"X.WAV\rAT+RST?"_s << QString() << u"control character"_s;
    QTest::newRow("LF") << u"/M\nX"_s << u"X.WAV"_s << QString() << u"control character"_s;
    QTest::newRow("tab") << QString() << u"A\tB.WAV"_s << QString() << u"control character"_s;
    QTest::newRow("NUL") << QString() << u"A"_s + QChar(0) + u".WAV"_s << QString()
                         << u"control character"_s;
    // DEL (0x7F) counts as a control character too.
    QTest::newRow("DEL") << QString() << u"A\x7F.WAV"_s << QString() << u"control character"_s;
    // A letter outside Latin-1 is refused, and the message names the serial line.
    QTest::newRow("beyond Latin-1") << QString() << u"ŁÓDŹ.WAV"_s << QString() << u"serial line"_s;
}

void tst_DeviceCommands::cardNames()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(QString, play);
    QFETCH(QString, errorHas);
    QString error;
    QCOMPARE(DeviceCmd::Play(110, folder, file, error), play);
    QCOMPARE(error.isEmpty(), errorHas.isEmpty());
    QVERIFY2(error.contains(errorHas), qPrintable(error));
    // The message shows the name without letting its control characters act.
    for (const QChar c : error)
        QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7F);

    // A read takes the same check on its whole path.
    const QString path = folder + u'/' + file;
    QString readError;
    const QString read = DeviceCmd::FileRead(path, true, readError);
    QCOMPARE(read.isEmpty(), play.isEmpty());
    QCOMPARE(readError.isEmpty(), errorHas.isEmpty());
    if (!play.isEmpty())
        QCOMPARE(read, u"AT+FREAD="_s + path + u",0,1000000000,1"_s);
    QCOMPARE(DeviceCmd::FileRead(u"/LOG.TXT"_s, false, readError),
             u"AT+FREAD=/LOG.TXT,0,1000000000,0"_s);
    QVERIFY(readError.isEmpty());
}

void tst_DeviceCommands::refusalShowsNameEscaped()
{
    QString error;
    QVERIFY(DeviceCmd::FileRead(u"/X.WAV\r\nAT+RST?"_s, false, error).isEmpty());
    // The message quotes the name and shows CR and LF as \x0D and \x0A.
    QVERIFY2(error.contains(u"\"/X.WAV\\x0D\\x0AAT+RST?\""_s), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_DeviceCommands)
#include "tst_devicecommands.moc"
