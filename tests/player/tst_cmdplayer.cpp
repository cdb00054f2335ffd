/*
 * Runs the command-line tool as its own process against a PtyPeer pseudo-terminal that plays the
 * board. The tests check the exact bytes written to the line, the standard output, the standard
 * error and the exit code. The exit codes used are 0 for success, 1 for bad arguments, 2 for a
 * port that cannot be opened, 3 for no answer and 4 for an ERROR answer. Every wait has a timeout,
 * so a hung tool fails its test instead of blocking the run.
 */
#include "PtyPeer.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

// The player commands of the command-line tool against a scripted board.
class TestCmdPlayer : public QObject
{
    Q_OBJECT

    static QString Cli() { return QStringLiteral(QLSWAV_CLI_EXE); }

private Q_SLOTS:
    void commandBytes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("play root")
            << QStringList{u"play"_s, u""_s, u"BEEP.WAV"_s} << "AT+PLAY=110,,BEEP.WAV\r"_ba;
        QTest::newRow("play folder, volume")
            << QStringList{u"play"_s, u"/MUSIC/"_s, u"TONE.WAV"_s, u"--vol"_s, u"7"_s}
            << "AT+PLAY=7,/MUSIC,TONE.WAV\r"_ba;
        QTest::newRow("stop") << QStringList{u"stop"_s} << "AT+PLOFF\r"_ba;
        QTest::newRow("next") << QStringList{u"next"_s} << "AT+NEXT\r"_ba;
        QTest::newRow("vol") << QStringList{u"vol"_s, u"255"_s} << "AT+VOL=255\r"_ba;
    }
    void commandBytes()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, sent);
        PtyPeer peer;
        QProcess cli;
        cli.start(Cli(), QStringList{u"--port"_s, peer.slavePath()} + args);
        // The reply is written only after the CR that ends the command has arrived, as a board
        // would answer.
        QVERIFY(peer.waitFor("\r"_ba, 5000));
        peer.write("+PNAME:TONE.WAV\r\n");
        QVERIFY(cli.waitForFinished(5000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(peer.take(), sent);
        // The board's +PNAME line goes to standard output with its CR LF turned into a single LF.
        QCOMPARE(cli.readAllStandardOutput(), "+PNAME:TONE.WAV\n"_ba);
    }

    void info()
    {
        PtyPeer peer;
        QProcess cli;
        cli.start(Cli(), {u"--port"_s, peer.slavePath(), u"info"_s});
        QVERIFY(peer.waitFor("AT+GCFG=?\r"_ba, 5000));
        // The OK line comes first and the +GCFG line is still found. In the output the fourth
        // field is not printed and the blank is dropped from the title.
        peer.write("OK\r\n+GCFG:120,80,1,0,1,MY SONG.WAV\r\n");
        QVERIFY(cli.waitForFinished(5000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.readAllStandardOutput(),
                 "volume=120\nfade=80\nmute=1\nplaying=1\ntitle=MYSONG.WAV\n"_ba);
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("volume too high") << QStringList{u"vol"_s, u"256"_s} << 1 << u"0 to 255"_s;
        QTest::newRow("volume not a number")
            << QStringList{u"play"_s, u""_s, u"A.WAV"_s, u"--vol"_s, u"x"_s} << 1 << u"--vol"_s;
        QTest::newRow("play without file") << QStringList{u"play"_s, u"MUSIC"_s} << 1 << u"usage"_s;
        QTest::newRow("no such port") << QStringList{u"--port"_s, u"/dev/no-such-tty"_s, u"stop"_s}
                                      << 2 << u"/dev/no-such-tty"_s;
        // Names that would add arguments or commands never reach the line.
        QTest::newRow("comma in file")
            << QStringList{u"play"_s, u""_s, u"A,B.WAV"_s} << 1 << u"comma"_s;
        QTest::newRow("CR in folder")
            << QStringList{u"play"_s, u"M\rAT+RST?"_s, u"A.WAV"_s} << 1 << u"control character"_s;
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, stderrHas);
        PtyPeer peer;
        QProcess cli;
        // Rows that name their own port keep it; all others get the pseudo-terminal.
        if (!args.contains(u"--port"_s))
            args = QStringList{u"--port"_s, peer.slavePath()} + args;
        cli.start(Cli(), args);
        QVERIFY(cli.waitForFinished(8000));
        QCOMPARE(cli.exitCode(), code);
        QVERIFY(QString::fromUtf8(cli.readAllStandardError()).contains(stderrHas));
        // For every refused command, nothing at all reaches the board.
        QCOMPARE(peer.take(), QByteArray());
    }

    // A command the board refuses or leaves unanswered is a failure.
    void failureExits_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        QTest::newRow("play, ERROR")
            << QStringList{u"play"_s, u""_s, u"GONE.WAV"_s} << "ERROR\r\n"_ba << 4;
        QTest::newRow("vol, ERROR after an echo")
            << QStringList{u"vol"_s, u"9"_s} << "AT+VOL=9\r\n ERROR \r\n"_ba << 4;
        // With an empty reply nothing is written back, so the tool must give up with code 3.
        QTest::newRow("stop, no answer") << QStringList{u"stop"_s} << QByteArray() << 3;
        QTest::newRow("next, no answer") << QStringList{u"next"_s} << QByteArray() << 3;
        QTest::newRow("stop, OK") << QStringList{u"stop"_s} << "OK\r\n"_ba << 0;
    }
    void failureExits()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        PtyPeer peer;
        QProcess cli;
        cli.start(Cli(), QStringList{u"--port"_s, peer.slavePath()} + args);
        QVERIFY(peer.waitFor("\r"_ba, 5000));
        if (!reply.isEmpty())
            peer.write(reply);
        QVERIFY(cli.waitForFinished(8000));
        QCOMPARE(cli.exitCode(), code);
        if (code != 0)
            QVERIFY(!cli.readAllStandardError().isEmpty());
    }

    void helpNamesExitCodes()
    {
        QProcess cli;
        cli.start(Cli(), {u"--help"_s});
        QVERIFY(cli.waitForFinished(5000));
        const QString help = QString::fromUtf8(cli.readAllStandardOutput());
        // The help text must spell out codes 3 and 4.
        QVERIFY2(help.contains(u"3 no answer"_s) && help.contains(u"4 the board answered ERROR"_s),
                 qPrintable(help));
    }

    void infoWithoutReply()
    {
        PtyPeer peer;
        QProcess cli;
        cli.start(Cli(), {u"--port"_s, peer.slavePath(), u"info"_s});
        QVERIFY(cli.waitForFinished(8000));
        QCOMPARE(cli.exitCode(), 3);
        // When info gets no answer, the error names the +GCFG reply that never came.
        QVERIFY(cli.readAllStandardError().contains("+GCFG:"));
    }
};

QTEST_MAIN(TestCmdPlayer)
#include "tst_cmdplayer.moc"
