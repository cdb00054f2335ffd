/*
 * Checks the tool's command line from outside: help and version text, usage errors, exit codes,
 * JSON output and progress reporting. Most tests start the virtual board program named by
 * QLSWAV_BOARD_SIM on a temporary card directory built once in initTestCase. They put the board's
 * port into their arguments through withPort and launch the tool through run, and cleanup stops
 * the board after each test. Tests that need exact replies play the board through a PtyPeer. Two
 * tests call CliProgress::Text directly.
 */
#include "PtyPeer.h"
#include "cli/CliProgress.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The tool's command line as scripts meet it: help, version, usage errors,
// exit codes and JSON, against the virtual board.
class TestCliArgs : public QObject
{
    Q_OBJECT
private:
    // Outcome of one run; code is -1 both when the tool timed out and when it crashed, so only a
    // normal exit yields the tool's own code.
    struct Result
    {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    static Result run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(QLSWAV_CLI), args);
        Result r;
        if (!p.waitForFinished(30000)) {
            // A run still alive after 30 s is killed and reaped before the empty result is
            // returned.
            p.kill();
            p.waitForFinished(3000);
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    // The virtual board on its pseudo-terminal, started in init().
    QProcess board;
    // Path the board printed as its first line, set by startBoard and substituted by withPort.
    QString port;
    // Holds /A.WAV of 1000 bytes and /MUSIC/B.TXT of 64 * 1024 = 65536 bytes, created once and
    // shared by every test.
    QTemporaryDir card;

    // A card with a file in the root and one in a folder.
    void makeCard()
    {
        QVERIFY(card.isValid());
        QVERIFY(QDir(card.path()).mkdir(u"MUSIC"_s));
        QFile a(card.path() + u"/A.WAV"_s);
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write(QByteArray(1000, 'a'));
        QFile b(card.path() + u"/MUSIC/B.TXT"_s);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write(QByteArray(64 * 1024, 'b'));
    }
    bool startBoard(const QStringList& options)
    {
        // Options such as --card go to the board; every test reuses the same board member, which
        // is why cleanup has to stop it.
        board.start(qEnvironmentVariable("QLSWAV_BOARD_SIM"), options);
        if (!board.waitForStarted(5000))
            return false;
        // Waits until a whole line is buffered and takes it as the port; an empty line means
        // failure.
        while (!board.canReadLine() && board.waitForReadyRead(5000)) {
        }
        port = QString::fromLocal8Bit(board.readLine()).trimmed();
        return !port.isEmpty();
    }
    // `args` with "@PORT" standing for the board's port.
    QStringList withPort(QStringList args) const
    {
        // replaceInStrings also replaces inside a string, so --port=@PORT works; the data
        // functions run before any board starts and cannot know the port.
        args.replaceInStrings(u"@PORT"_s, port);
        return args;
    }
    static QJsonDocument parseJson(const QByteArray& out)
    {
        // A parse failure is only logged together with the raw output; callers check the null
        // document that results.
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
        if (error.error != QJsonParseError::NoError)
            qWarning("not JSON (%s): %s", qPrintable(error.errorString()), out.constData());
        return doc;
    }

private Q_SLOTS:
    // The card is built once before any data function runs, since exitCodes_data and the board
    // options use its path.
    void initTestCase() { makeCard(); }
    void cleanup()
    {
        // Only a board that is still running is stopped, so tests that start none end cleanly.
        if (board.state() != QProcess::NotRunning) {
            board.terminate();
            board.waitForFinished(3000);
        }
    }

    void helpAndVersion();
    void everyVerbHasHelpWithExitCodes();
    void usageErrors_data();
    void usageErrors();
    void exitCodes_data();
    void exitCodes();
    void jsonOutput_data();
    void jsonOutput();
    void jsonKeepsBoardTextExactAndSafe();
    void lsPathsAreWhatGetTakes();
    void progress_data();
    void progress();
    void progressInPlaceOnTerminal();
    void progressText_data();
    void progressText();
};

void TestCliArgs::helpAndVersion()
{
    for (const char* option : {"--help", "-h"}) {
        const Result r = run({QString::fromLatin1(option)});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("usage: qls-wav-cli"), r.out.constData());
        QVERIFY(r.out.contains("\ncommands:\n"));
        QVERIFY(r.out.contains("--version"));
        QVERIFY(r.err.isEmpty());
    }
    const Result v = run({u"--version"_s});
    QCOMPARE(v.code, 0);
    QVERIFY2(QRegularExpression(u"^qls-wav-cli \\d+(\\.\\d+)+\\n$"_s)
                 .match(QString::fromUtf8(v.out))
                 .hasMatch(),
             v.out.constData());
}

// Every command the program's help lists answers --help on stdout with its
// exit codes, and touches no port for it.
void TestCliArgs::everyVerbHasHelpWithExitCodes()
{
    const Result top = run({u"--help"_s});
    // 11 is the length of "\ncommands:\n", so the text starts at the first verb line.
    const QByteArray commands = top.out.mid(top.out.indexOf("\ncommands:\n") + 11);
    QStringList verbs;
    for (const QByteArray& line : commands.split('\n')) {
        const QRegularExpressionMatch m =
            QRegularExpression(u"^  ([a-z][a-z0-9-]*)( |$)"_s).match(QString::fromUtf8(line));
        if (m.hasMatch())
            verbs.append(m.captured(1));
    }
    // At least 12 verbs must be found, so a changed help layout cannot make the loop below pass on
    // nothing.
    QVERIFY2(verbs.size() >= 12, commands.constData());
    for (const QString& verb : std::as_const(verbs)) {
        // The given port does not exist, so a verb that tried to open it would not exit 0.
        const Result r = run({u"--port"_s, u"/dev/ttyNOSUCH9"_s, verb, u"--help"_s});
        QVERIFY2(r.code == 0, qPrintable(verb));
        QVERIFY2(r.out.startsWith("usage: qls-wav-cli "), r.out.constData());
        QVERIFY2(r.out.contains(" " + verb.toUtf8()), r.out.constData());
        // Exit code 0 and exit code 1 must each be followed by two spaces.
        QVERIFY2(r.out.contains("\nexit codes:\n  0  ") && r.out.contains("\n  1  "),
                 r.out.constData());
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    }
}

void TestCliArgs::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown program option") << QStringList{u"--bogus"_s, u"ls"_s};
    QTest::newRow("unknown verb option") << QStringList{u"ls"_s, u"--bogus"_s};
    QTest::newRow("missing value") << QStringList{u"send"_s, u"ATI"_s, u"--wait"_s};
    QTest::newRow("missing argument") << QStringList{u"get"_s};
    QTest::newRow("extra argument") << QStringList{u"info"_s, u"now"_s};
    // A flag that takes no value must reject one given with '='.
    QTest::newRow("flag with a value") << QStringList{u"ls"_s, u"--json=yes"_s};
    QTest::newRow("volume out of range")
        << QStringList{u"play"_s, u"MUSIC"_s, u"A.WAV"_s, u"--vol"_s, u"300"_s};
    QTest::newRow("bad --wifi") << QStringList{u"check-bls"_s, u"--wifi"_s, u"10.0.0.1"_s};
    QTest::newRow("bad programmer") << QStringList{u"avrdude"_s, u"--programmer=stk500"_s};
    QTest::newRow("json where there is none") << QStringList{u"vol"_s, u"5"_s, u"--json"_s};
    QTest::newRow("options that exclude each other")
        << QStringList{u"devices"_s, u"--json"_s, u"--watch"_s};
    QTest::newRow("option of another form") << QStringList{u"ft232r"_s, u"reset"_s, u"--json"_s};
}

// Refused before any port opens (which would give 2), with the usage on stderr.
void TestCliArgs::usageErrors()
{
    QFETCH(QStringList, args);
    const Result r = run(QStringList{u"--port"_s, u"/dev/ttyNOSUCH9"_s} + args);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("usage: qls-wav-cli"), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

void TestCliArgs::exitCodes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    // Rows with withCard start the board on the card; the row without options gets a board with no
    // card, and ls then exits 3.
    const QStringList withCard{u"--card"_s, card.path()};
    QTest::newRow("info") << withCard << QStringList{u"--port"_s, u"@PORT"_s, u"info"_s} << 0;
    // --port is also accepted after the verb, in its --port=value form.
    QTest::newRow("--port after the verb")
        << withCard << QStringList{u"info"_s, u"--port=@PORT"_s} << 0;
    QTest::newRow("no such port") << withCard
                                  << QStringList{u"--port"_s, u"/dev/ttyNOSUCH9"_s, u"info"_s} << 2;
    QTest::newRow("stop") << withCard << QStringList{u"--port"_s, u"@PORT"_s, u"stop"_s} << 0;
    // The card has no such file, so play is refused with 4, as get of a missing file exits 5
    // below.
    QTest::newRow("play refused") << withCard
                                  << QStringList{u"--port"_s, u"@PORT"_s, u"play"_s, u"/"_s,
                                                 u"NOSUCH.WAV"_s}
                                  << 4;
    QTest::newRow("ls") << withCard << QStringList{u"ls"_s, u"--port"_s, u"@PORT"_s} << 0;
    QTest::newRow("ls without card")
        << QStringList{} << QStringList{u"ls"_s, u"--port"_s, u"@PORT"_s} << 3;
    QTest::newRow("get missing file")
        << withCard
        << QStringList{u"get"_s, u"/NOSUCH.WAV"_s, u"-o"_s, card.path(), u"--port"_s, u"@PORT"_s}
        << 5;
}

void TestCliArgs::exitCodes()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QVERIFY(startBoard(options));
    const Result r = run(withPort(args));
    // The failure message gives the actual code followed by stderr.
    QVERIFY2(r.code == code, (QByteArray::number(r.code) + " " + r.err).constData());
}

void TestCliArgs::jsonOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QJsonDocument>("expected"); // null: only the shape is checked
    QTest::newRow("ports") << QStringList{u"ports"_s, u"--json"_s} << QJsonDocument();
    QTest::newRow("devices") << QStringList{u"devices"_s, u"--json"_s} << QJsonDocument();
    // The state this test expects from a freshly started board: volume 110, fade as the string
    // "0", not muted, not playing, empty title.
    QTest::newRow("info") << QStringList{u"--port"_s, u"@PORT"_s, u"info"_s, u"--json"_s}
                          << QJsonDocument(QJsonObject{{u"volume"_s, 110},
                                                       {u"fade"_s, u"0"_s},
                                                       {u"mute"_s, false},
                                                       {u"playing"_s, false},
                                                       {u"title"_s, u""_s}});
    // Arrays compare in order, so the JSON must list /MUSIC/B.TXT before /A.WAV, each with its
    // byte size from makeCard.
    QTest::newRow("ls") << QStringList{u"--port"_s, u"@PORT"_s, u"ls"_s, u"--json"_s}
                        << QJsonDocument(QJsonArray{
                               QJsonObject{{u"path"_s, u"/MUSIC/B.TXT"_s}, {u"size"_s, 65536}},
                               QJsonObject{{u"path"_s, u"/A.WAV"_s}, {u"size"_s, 1000}}});
}

void TestCliArgs::jsonOutput()
{
    QFETCH(QStringList, args);
    QFETCH(QJsonDocument, expected);
    QVERIFY(startBoard({u"--card"_s, card.path()}));
    const Result r = run(withPort(args));
    QVERIFY2(r.code == 0, r.err.constData());
    const QJsonDocument doc = parseJson(r.out);
    QVERIFY(!doc.isNull());
    if (!expected.isNull()) {
        QCOMPARE(doc, expected);
        return;
    }
    // This machine's devices: whatever they are, each port names its path.
    const QJsonArray ports = doc.isArray() ? doc.array() : doc[u"ports"_s].toArray();
    for (const QJsonValue& p : ports) {
        const QJsonObject o = p.toObject();
        QVERIFY(o.value(o.contains(u"port"_s) ? u"port"_s : u"name"_s)
                    .toString()
                    .startsWith(u"/dev/"_s));
    }
    // An object must also carry usb and volumes arrays, even if they are empty.
    if (doc.isObject()) {
        for (const QString& key : {u"ports"_s, u"usb"_s, u"volumes"_s})
            QVERIFY2(doc[key].isArray(), qPrintable(key));
    }
}

// JSON carries the board's text as it came; control characters travel as
// escapes, never raw to the terminal.
void TestCliArgs::jsonKeepsBoardTextExactAndSafe()
{
    PtyPeer peer;
    QProcess cli;
    cli.start(QStringLiteral(QLSWAV_CLI), {u"--port"_s, peer.slavePath(), u"info"_s, u"--json"_s});
    QVERIFY(peer.readUntil("AT+GCFG=?\r", 10000).endsWith("AT+GCFG=?\r"));
    // The raw byte 0x9B arrives as U+009B, so the title holds ESC, DEL and a C1 control among
    // plain characters.
    QVERIFY(peer.write("+GCFG:110,0,0,0,1,\x1B[2J\x7F\x9B"
                       "1mEVIL.WAV\r\n"));
    QVERIFY(cli.waitForFinished(15000));
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray out = cli.readAllStandardOutput();
    // Every byte must be LF, or at least 0x20 and not DEL, so JSON has to escape these characters;
    // the next check refuses U+009B written as raw UTF-8.
    for (const char c : out)
        QVERIFY2(c == '\n' || (c >= 0x20 && c != 0x7F), out.toPercentEncoding().constData());
    QVERIFY2(!out.contains("\xC2\x9B"), out.constData());
    const QJsonObject o = parseJson(out).object();
    // Parsed back, the title equals the board's text character for character.
    QCOMPARE(o.value(u"title"_s).toString(), u"\x1B[2J\x7F\u009B"
                                             "1mEVIL.WAV"_s);
    // For this reply the test expects playing to be true.
    QCOMPARE(o.value(u"playing"_s).toBool(), true);
}

// Each path 'ls' prints, given to 'get' as it stands, fetches that file.
void TestCliArgs::lsPathsAreWhatGetTakes()
{
    QVERIFY(startBoard({u"--card"_s, card.path()}));
    const Result ls = run({u"--port"_s, port, u"ls"_s});
    QCOMPARE(ls.code, 0);
    // trimmed drops the final newline, so exactly the two card files remain as lines.
    const QList<QByteArray> lines = ls.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QTemporaryDir into;
    for (const QByteArray& line : lines) {
        // Each line is path, TAB, size, and the path goes to get unchanged.
        const QList<QByteArray> fields = line.split('\t');
        QCOMPARE(fields.size(), 2);
        const Result get = run(
            {u"--port"_s, port, u"get"_s, QString::fromUtf8(fields.at(0)), u"-o"_s, into.path()});
        QVERIFY2(get.code == 0, get.err.constData());
        // get prints the saved file's path on stdout; its size and name must match the listing.
        const QString saved = QString::fromUtf8(get.out.trimmed());
        QCOMPARE(QFileInfo(saved).size(), fields.at(1).toLongLong());
        QCOMPARE(QFileInfo(saved).fileName(),
                 QFileInfo(QString::fromUtf8(fields.at(0))).fileName());
    }
}

void TestCliArgs::progress_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("lines");
    const QStringList get{u"get"_s, u"/MUSIC/B.TXT"_s};
    QTest::newRow("get to a pipe") << get << false;
    QTest::newRow("get --progress") << get + QStringList{u"--progress"_s} << true;
    QTest::newRow("upload to a pipe") << QStringList{u"upload"_s} << false;
    QTest::newRow("upload --progress") << QStringList{u"upload"_s, u"--progress"_s} << true;
}

// Off a terminal, progress lines only when asked for, and then whole lines.
void TestCliArgs::progress()
{
    QFETCH(QStringList, args);
    QFETCH(bool, lines);
    QVERIFY(startBoard({u"--card"_s, card.path()}));
    QTemporaryDir into;
    // Only get takes -o; it is added here because `into` exists only inside the test.
    if (args.first() == u"get"_s)
        args << u"-o"_s << into.path();
    const Result r = run(QStringList{u"--port"_s, port} + args);
    QVERIFY2(r.code == 0, r.err.constData());
    // Off a terminal no carriage return may appear, since rewriting in place is meant for
    // terminals only.
    QVERIFY(!r.err.contains('\r'));
    // line matches any progress line; last needs the closing 100% line whose done and total texts
    // are equal through the back-reference \1, as in 100%  64.0 KB of 64.0 KB.
    static const QRegularExpression line(u"^ *\\d+%  \\S"_s, QRegularExpression::MultilineOption);
    static const QRegularExpression last(u"^100%  (\\S+ \\S+) of \\1"_s,
                                         QRegularExpression::MultilineOption);
    const QString err = QString::fromUtf8(r.err);
    // Without --progress neither pattern may match; with it, both must.
    QVERIFY2(line.match(err).hasMatch() == lines, r.err.constData());
    QVERIFY2(last.match(err).hasMatch() == lines, r.err.constData());
}

// On a terminal, one line rewritten in place, ended before the next message.
void TestCliArgs::progressInPlaceOnTerminal()
{
    QVERIFY(startBoard({u"--card"_s, card.path()}));
    PtyPeer terminal;
    QTemporaryDir into;
    QProcess cli;
    // Sending stderr into the peer's slave makes the tool see a terminal there while stdout stays
    // a pipe.
    cli.setStandardErrorFile(terminal.slavePath());
    cli.start(QStringLiteral(QLSWAV_CLI),
              {u"--port"_s, port, u"get"_s, u"/MUSIC/B.TXT"_s, u"-o"_s, into.path()});
    // Reads the terminal side up to the message that follows the transfer.
    const QByteArray shown = terminal.readUntil("File received OK", 30000);
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    // 64 * 1024 bytes is shown as 64.0 KB, and each rewrite starts with CR to return to the start
    // of the line.
    QVERIFY2(shown.contains("\r100%  64.0 KB of 64.0 KB"), shown.toPercentEncoding().constData());
    // The message after the transfer starts on a line of its own.
    QVERIFY2(QRegularExpression(u"\\r100%[^\\r\\n]*\\n[^\\r\\n]"_s)
                 .match(QString::fromUtf8(shown))
                 .hasMatch(),
             shown.toPercentEncoding().constData());
}

void TestCliArgs::progressText_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    // Percent is right-aligned in three columns; at 100 ms only sizes appear, 512 shown as bytes
    // and 10240 as 10.0 KB.
    QTest::newRow("too early for a rate")
        << 5 << 512LL << 10240LL << 100LL << u"  5%  512 bytes of 10.0 KB"_s;
    // 5120 bytes in 2000 ms is 2560 B/s, that is 2.5 KB/s, and the 5120 bytes left take 2 s, shown
    // as 0:02.
    QTest::newRow("rate and time left")
        << 50 << 5120LL << 10240LL << 2000LL << u" 50%  5.0 KB of 10.0 KB  2.5 KB/s  0:02 left"_s;
    // 4096000 bytes is 3.91 MB at 1024 per KB; the 4094976 bytes left take 3999 s at 1024 B/s,
    // shown as 1:06:39.
    QTest::newRow("hours left") << 1 << 1024LL << 4096000LL << 1000LL
                                << u"  1%  1.0 KB of 3.91 MB  1.0 KB/s  1:06:39 left"_s;
    // A total of 0 means the size is unknown, so the line has no "of" part and no time left, only
    // the rate.
    QTest::newRow("size unknown") << 0 << 2048LL << 0LL << 1000LL << u"  0%  2.0 KB  2.0 KB/s"_s;
}

void TestCliArgs::progressText()
{
    QFETCH(int, percent);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(CliProgress::Text(percent, done, total, elapsedMs), text);
}

QTEST_GUILESS_MAIN(TestCliArgs)
#include "tst_cli_args.moc"
