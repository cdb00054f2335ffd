/*
 * Runs the built command-line tool as a child process and checks its exit code, standard output
 * and standard error. Tests that need a board get one of two kinds. Some play the board by hand
 * through a PtyPeer: its slave path is passed as --port, and its own side reads the tool's command
 * and writes a reply. Others start the virtual board program named by QLSWAV_BOARD_SIM and read
 * its port path from that program's first output line. Several tests feed control bytes from the
 * board and require them to come out as \xHH text, and one test calls Printable directly.
 */
#include "PtyPeer.h"
#include "cli/CliCommand.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The command-line tool's own commands, run as a user runs them.
class TestCli : public QObject
{
    Q_OBJECT
private:
    // Outcome of one run; code stays -1 and both streams stay empty when the tool has not finished
    // within the limit.
    struct Result
    {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    // Starts the tool with `args` and blocks up to 20 s for it to end, then collects the exit code
    // and both streams; nothing is written to its stdin.
    static Result run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(QLSWAV_CLI), args);
        Result r;
        if (!p.waitForFinished(20000))
            return r;
        r.code = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private Q_SLOTS:
    void sendPrintsEveryReply();
    void sendEndsAtAnswer_data();
    void sendEndsAtAnswer();
    void sendHelpListsExitCodes();
    void relativePortPath();
    void busyPortHolderNamed();
    void sendUsage_data();
    void sendUsage();
    void missingPortExplained();
    void portsListsOnePerLine();
    void printableText_data();
    void printableText();
    void boardTextEscaped_data();
    void boardTextEscaped();
    void blsFieldsEscaped();

private:
    // The virtual board on its pseudo-terminal; the port path, empty on failure.
    static QString startBoard(QProcess& board)
    {
        board.start(qEnvironmentVariable("QLSWAV_BOARD_SIM"), {});
        if (!board.waitForStarted(5000))
            return {};
        // Waits in 5 s steps until a whole line is buffered; if the board prints nothing, readLine
        // gives an empty path, which callers treat as failure.
        while (!board.canReadLine() && board.waitForReadyRead(5000)) {
        }
        return QString::fromLocal8Bit(board.readLine()).trimmed();
    }
    static void stopBoard(QProcess& board)
    {
        // Asks the board to end, then waits up to 3 s so it does not outlive the test.
        board.terminate();
        board.waitForFinished(3000);
    }

    // True when `out` holds no control byte but LF and TAB, and no C1 control
    // in UTF-8 (C2 80 .. C2 9F).
    static bool terminalSafe(const QByteArray& out)
    {
        // Walks byte by byte, so a multi-byte UTF-8 character is judged only through its lead
        // byte: 0xC2 followed by a byte no higher than 0x9F is refused, because a terminal could
        // act on that C1 control.
        for (qsizetype i = 0; i < out.size(); ++i) {
            const auto b = static_cast<unsigned char>(out.at(i));
            if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F)
                return false;
            if (b == 0xC2 && i + 1 < out.size() &&
                static_cast<unsigned char>(out.at(i + 1)) <= 0x9F)
                return false;
        }
        return true;
    }
};

void TestCli::sendPrintsEveryReply()
{
    PtyPeer peer;
    QProcess cli;
    cli.start(QStringLiteral(QLSWAV_CLI),
              {u"--port"_s, peer.slavePath(), u"send"_s, u"AT+GCFG=?"_s, u"--wait"_s, u"300"_s});
    // The command goes out with the link's CR; two replies, one in Latin-1.
    QCOMPARE(peer.readUntil("\r", 10000), QByteArray("AT+GCFG=?\r"));
    // 0xC9 goes out as a single byte; the expected output shows it read as Latin-1 U+00C9 and
    // written as UTF-8, and each reply's CR LF reduced to LF.
    QVERIFY(peer.write("+GCFG:110,0,0,0,1,CAF\xC9.WAV\r\nOK\r\n"));
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()),
             u"+GCFG:110,0,0,0,1,CAF\u00C9.WAV\nOK\n"_s);
}

// Against the virtual board, with a --wait far beyond the test's own limit:
// finishing at all shows that the answer, not --wait, ended the command.
void TestCli::sendEndsAtAnswer_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("final OK") << u"AT"_s << 0 << QByteArray("OK\n");
    // ERROR as the final reply gives exit code 3, while the reply text still reaches stdout.
    QTest::newRow("final ERROR") << u"AT+NOSUCH"_s << 3 << QByteArray("ERROR\n");
    // No OK or ERROR follows this reply, yet the row expects exit 0 within the test's limit; only
    // part of the output is compared.
    QTest::newRow("reply, then quiet") << u"ATI"_s << 0 << QByteArray("virtual board");
}

void TestCli::sendEndsAtAnswer()
{
    QFETCH(QString, command);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QProcess board;
    const QString port = startBoard(board);
    QVERIFY(!port.isEmpty());
    QProcess cli;
    cli.start(QStringLiteral(QLSWAV_CLI),
              {u"--port"_s, port, u"send"_s, command, u"--wait"_s, u"600000"_s});
    const bool finished = cli.waitForFinished(30000);
    // The tool is killed and the board stopped before any check, so a failing QVERIFY, which
    // returns at once, leaves no process running.
    if (!finished)
        cli.kill();
    stopBoard(board);
    QVERIFY(finished);
    QCOMPARE(cli.exitCode(), code);
    QVERIFY(cli.readAllStandardOutput().contains(out));
}

void TestCli::sendHelpListsExitCodes()
{
    const Result r = run({u"send"_s, u"--help"_s});
    QCOMPARE(r.code, 0);
    // Each exit code must appear on an indented line, and the help must also mention the ERROR
    // reply.
    for (const char* line : {"exit codes:", "  0 ", "  1 ", "  2 ", "  3 "})
        QVERIFY2(r.out.contains(line), r.out.constData());
    QVERIFY(r.out.contains("ERROR"));
}

void TestCli::relativePortPath()
{
    QProcess board;
    const QString port = startBoard(board);
    QVERIFY(!port.isEmpty());
    QTemporaryDir dir;
    // A symlink dev/ttyBoard inside a temporary directory, with that directory as the tool's
    // working directory, means the relative --port resolves only against the current directory.
    QVERIFY(QDir(dir.path()).mkdir(u"dev"_s));
    QVERIFY(QFile::link(port, dir.path() + u"/dev/ttyBoard"_s));
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(QLSWAV_CLI), {u"--port"_s, u"dev/ttyBoard"_s, u"send"_s, u"AT"_s});
    QVERIFY(cli.waitForFinished(20000));
    stopBoard(board);
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.readAllStandardOutput(), QByteArray("OK\n"));
}

void TestCli::busyPortHolderNamed()
{
    PtyPeer peer;
    QProcess holder;
    holder.start(QStringLiteral(QLSWAV_CLI),
                 {u"--port"_s, peer.slavePath(), u"send"_s, u"AT"_s, u"--wait"_s, u"60000"_s});
    // Waiting for AT to reach the peer proves the holder has opened the port; the peer never
    // answers, so the holder keeps the port for up to its 60 s --wait while the second run tries
    // it.
    QCOMPARE(peer.readUntil("\r", 10000), QByteArray("AT\r"));
    const qint64 pid = holder.processId();
    const Result r = run({u"--port"_s, peer.slavePath(), u"send"_s, u"ATI"_s});
    // Killed before the checks so that a failure cannot leave the holder running.
    holder.kill();
    holder.waitForFinished(5000);
    QCOMPARE(r.code, 2);
    // The refusal must name the holder by program name and by the PID read from the holder
    // process.
    const QByteArray named = "(held by qls-wav-cli, PID " + QByteArray::number(pid) + ")";
    QVERIFY2(r.err.contains(named), r.err.constData());
}

void TestCli::sendUsage_data()
{
    QTest::addColumn<QStringList>("args");
    // Each row fails on its arguments alone; /dev/null only fills the --port value.
    QTest::newRow("no text") << QStringList{u"--port"_s, u"/dev/null"_s, u"send"_s};
    QTest::newRow("bad wait") << QStringList{u"--port"_s, u"/dev/null"_s, u"send"_s,
                                             u"ATI"_s,    u"--wait"_s,    u"soon"_s};
    QTest::newRow("unknown command") << QStringList{u"fly"_s};
    QTest::newRow("nothing") << QStringList{};
}

void TestCli::sendUsage()
{
    QFETCH(QStringList, args);
    const Result r = run(args);
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains("usage"));
}

void TestCli::missingPortExplained()
{
    const Result r = run({u"--port"_s, u"/dev/ttyNOSUCH7"_s, u"send"_s, u"ATI"_s});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("/dev/ttyNOSUCH7") && r.err.contains("no such device"),
             r.err.constData());
}

void TestCli::portsListsOnePerLine()
{
    const Result r = run({u"ports"_s});
    QCOMPARE(r.code, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    for (const QByteArray& line : lines) {
        // Blank lines, including the one after the final newline, are skipped, so a machine with
        // no ports also passes; any other line needs a /dev/ path and a two-space gap.
        if (line.isEmpty())
            continue;
        QVERIFY2(line.startsWith("/dev/") && line.contains("  "), line.constData());
    }
}

void TestCli::printableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << u"+PNAME:SONG.WAV"_s << u"+PNAME:SONG.WAV"_s;
    // Printable writes each control as \x and two upper-case hex digits, and leaves the rest of
    // the sequence as plain text.
    QTest::newRow("escape sequence") << u"\x1B[2J\x1B]0;x\x07"_s << u"\\x1B[2J\\x1B]0;x\\x07"_s;
    QTest::newRow("line ends, tab, NUL")
        << QString::fromLatin1("a\r\nb\tc\0d", 8) << u"a\\x0D\\x0Ab\\x09c\\x00d"_s;
    // DEL and U+0080..U+009F are escaped, while the next row shows that U+00A0 upward, letters
    // beyond Latin-1 and a plain backslash stay as they are.
    QTest::newRow("DEL and C1") << u"\x7F\u0080\u009B\u009F"_s << u"\\x7F\\x80\\x9B\\x9F"_s;
    QTest::newRow("Latin-1 and beyond kept") << u"\u00A0\u00C9\u00FF \u017C\u00F3\u0142w \\"_s
                                             << u"\u00A0\u00C9\u00FF \u017C\u00F3\u0142w \\"_s;
}

void TestCli::printableText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Printable(text), shown);
}

void TestCli::boardTextEscaped_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("command"); // what the board waits for
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("shown"); // part of the output

    // The literal is split so that 1m is not read as more hex digits; the raw byte 0x9B arrives as
    // U+009B, a C1 control, so the shown text carries \x9B.
    QTest::newRow("send") << QStringList{u"send"_s, u"ATI"_s, u"--wait"_s, u"300"_s}
                          << QByteArray("ATI\r")
                          << QByteArray("\x1B]0;owned\x07OK\x9B"
                                        "1m\r\n")
                          << QByteArray("\\x1B]0;owned\\x07OK\\x9B"
                                        "1m\n");
    // The sixth GCFG field is shown after title=, with its escape sequence written out as text.
    QTest::newRow("info") << QStringList{u"info"_s} << QByteArray("AT+GCFG=?\r")
                          << QByteArray("+GCFG:110,0,0,0,1,\x1B[31mEVIL.WAV\r\n")
                          << QByteArray("title=\\x1B[31mEVIL.WAV\n");
    // Each LIST entry of path, comma, size is shown as path, TAB, size.
    QTest::newRow("ls") << QStringList{u"ls"_s} << QByteArray("AT+LIST\r")
                        << QByteArray("+LIST:\r\n/\x1B[2JA.WAV,10\r\n+DIR_LIST_END:\r\n")
                        << QByteArray("\\x1B[2JA.WAV\t10\n");
}

void TestCli::boardTextEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, shown);
    PtyPeer peer;
    QProcess cli;
    cli.start(QStringLiteral(QLSWAV_CLI), QStringList{u"--port"_s, peer.slavePath()} + args);
    // Waiting for the row's command first means the reply is written only after the tool has
    // asked.
    QVERIFY(peer.readUntil(command, 10000).endsWith(command));
    QVERIFY(peer.write(reply));
    QVERIFY(cli.waitForFinished(15000));
    // Both streams are joined so that a control byte leaking through either one is caught.
    const QByteArray out = cli.readAllStandardOutput() + cli.readAllStandardError();
    // Percent-encoding the failure message shows control bytes as %XX and keeps the listed
    // characters readable.
    QVERIFY2(out.contains(shown), out.toPercentEncoding(" /=:,+[]\\\n").constData());
    QVERIFY2(terminalSafe(out), out.toPercentEncoding(" /=:,+[]\\\n").constData());
}

void TestCli::blsFieldsEscaped()
{
    // The virtual board's bootloader names itself with an escape sequence.
    QProcess board;
    // Started by hand because startBoard takes no options; the --bls-info value is
    // comma-separated, and the checks below expect its second field as address and its fourth as
    // f_cpu.
    board.start(qEnvironmentVariable("QLSWAV_BOARD_SIM"),
                {u"--bls-info"_s, u"*64,0x7C00\\x1b[2J,atmega328p,\\x1b]0;x\\x07,1\\x9b&"_s});
    QVERIFY(board.waitForStarted(5000));
    while (!board.canReadLine() && board.waitForReadyRead(5000)) {
    }
    const QString port = QString::fromLocal8Bit(board.readLine()).trimmed();
    QVERIFY(!port.isEmpty());
    QProcess cli;
    cli.start(QStringLiteral(QLSWAV_CLI), {u"--port"_s, port, u"check-bls"_s});
    QVERIFY(cli.waitForFinished(20000));
    const QByteArray out = cli.readAllStandardOutput() + cli.readAllStandardError();
    // The board is stopped before the checks, so a failing check does not leave it running.
    board.terminate();
    board.waitForFinished(3000);
    QVERIFY2(out.contains("address=0x7C00\\x1B[2J\n"),
             out.toPercentEncoding(" /=:,\n").constData());
    QVERIFY2(out.contains("f_cpu=\\x1B]0;x\\x07\n"), out.toPercentEncoding(" /=:,\n").constData());
    QVERIFY2(terminalSafe(out), out.toPercentEncoding(" /=:,\n").constData());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
