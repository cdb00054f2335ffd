/*
 * Runs the command-line program named by QLSWAV_CLI with its avrdude subcommand and checks what a
 * user gets from it. The tests cover the three job lines a dry run prints, the exit code and last
 * line of a real run, and the arguments a tool receives when the hex file name holds quotes. run()
 * starts the program, waits up to 30 s and returns its exit code with stdout split into lines.
 * initTestCase writes the hex file that every test passes with --hex.
 */
#include "firmware/TWorkFolder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestAvrDudeCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void dryRunPrintsJobLines_data();
    void dryRunPrintsJobLines();
    void exitCodes_data();
    void exitCodes();
    void userPathNeverReachesTool();

private:
    // Exit code, or -1 on timeout or crash, plus stdout as lines without the empty piece after the
    // last line feed.
    struct Result
    {
        int code;
        QStringList out;
    };
    Result run(const QStringList& args);
    // Where the tool's copy of a user's image lies.
    static QString workCopy() { return TWorkFolder::Path() + u"user-image.hex"_s; }

    QTemporaryDir FDir;
    QString FHex;
};

void TestAvrDudeCli::initTestCase()
{
    QVERIFY(FDir.isValid());
    FHex = FDir.filePath(u"Bootloader.hex"_s);
    QFile hex(FHex);
    QVERIFY(hex.open(QIODevice::WriteOnly));
    // The last test compares the tool's work copy against exactly these bytes.
    hex.write(":00000001FF\n");
}

TestAvrDudeCli::Result TestAvrDudeCli::run(const QStringList& args)
{
    QProcess cli;
    cli.start(QStringLiteral(QLSWAV_CLI), args);
    if (!cli.waitForFinished(30000))
        return {-1, {}};
    QStringList out = QString::fromUtf8(cli.readAllStandardOutput()).split(u'\n');
    // Splitting "a\nb\n" gives "a", "b", "", and the empty last element is dropped so rows compare
    // line for line.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    // A crash reports -1 rather than whatever exitCode() holds.
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1, out};
}

void TestAvrDudeCli::dryRunPrintsJobLines_data()
{
    QTest::addColumn<QString>("programmer");
    QTest::addColumn<QString>("c");
    QTest::addColumn<QString>("b");

    // An empty programmer column passes no --programmer, so the default USBasp line with bit clock
    // 93 is expected.
    QTest::newRow("default usbasp") << QString() << u"USBASP "_s << u" -B 93 "_s;
    QTest::newRow("ft232r") << u"ft232r"_s << u"QLS-FT232R -P ft0 "_s << u" -B 2400 "_s;
}

void TestAvrDudeCli::dryRunPrintsJobLines()
{
    QFETCH(QString, programmer);
    QFETCH(QString, c);
    QFETCH(QString, b);

    QStringList args{u"avrdude"_s, u"--dry-run"_s, u"--hex"_s, FHex};
    if (!programmer.isEmpty())
        args << u"--programmer"_s << programmer;
    const Result r = run(args);
    QCOMPARE(r.code, 0);
    // The lines exactly as built, blanks included, in job order.
    const QString head = u" -p atmega328p -c "_s + c + u" "_s;
    // Only the fuse line carries -B, and the flash line quotes the work copy's path rather than
    // the --hex path.
    QCOMPARE(r.out,
             (QStringList{u"fuse:"_s + head + b +
                              u" -V -u  -U lfuse:w:0xF7:m -U hfuse:w:0xDE:m -U efuse:w:0x05:m "_s,
                          u"flash:"_s + head + u"   -V -U flash:w:\""_s + workCopy() + u"\":i "_s,
                          u"lock:"_s + head + u" -V  -U lock:w:0x3C:m"_s}));
}

void TestAvrDudeCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("lastLine");

    // /bin/true and /bin/false given as --tool make the job succeed or fail; a failed run exits
    // with 3.
    QTest::newRow("run succeeds") << QStringList{u"--tool"_s, u"/bin/true"_s} << 0
                                  << u"result: ok"_s;
    QTest::newRow("run fails") << QStringList{u"--tool"_s, u"/bin/false"_s} << 3
                               << u"result: failed"_s;
    // An unknown programmer exits with 1; the empty last line column skips the output check.
    QTest::newRow("unknown programmer")
        << QStringList{u"--programmer"_s, u"stk500"_s, u"--dry-run"_s} << 1 << QString();
}

void TestAvrDudeCli::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, lastLine);

    const Result r = run(QStringList{u"avrdude"_s, u"--hex"_s, FHex} + args);
    QCOMPARE(r.code, code);
    if (!lastLine.isEmpty()) {
        QVERIFY(!r.out.isEmpty());
        QCOMPARE(r.out.last(), lastLine);
    }
}

void TestAvrDudeCli::userPathNeverReachesTool()
{
    // A stand-in tool that prints each job's arguments on one line.
    const QString tool = FDir.filePath(u"args-tool"_s);
    QFile script(tool);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // printf repeats its format for each argument, so every argument the tool gets shows in its
    // own brackets, with any blanks or quotes inside it visible.
    script.write("#!/bin/sh\nprintf '[%s]' \"$@\"\necho\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A copy of the hex file whose name holds double quotes around an -U eeprom option; it is
    // given to the CLI as --hex.
    const QString hostile = FDir.filePath(u"a\" -U eeprom:w:0x00:m \"b.hex"_s);
    QVERIFY(QFile::copy(FHex, hostile));

    QProcess cli;
    cli.start(QStringLiteral(QLSWAV_CLI), {u"avrdude"_s, u"--hex"_s, hostile, u"--tool"_s, tool});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    // The tool's printed arguments are read from the CLI's stderr.
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(!err.contains(u"eeprom"_s), qPrintable(err));
    // The flash argument must name the work copy inside one bracket, and no part of the quoted
    // file name may turn into options of its own.
    QVERIFY2(
        err.contains(u"[-p][atmega328p][-c][USBASP][-V][-U][flash:w:"_s + workCopy() + u":i]"_s),
        qPrintable(err));
    // The tool reads the very bytes of the user's file.
    QFile copy(workCopy());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray(":00000001FF\n"));
}

QTEST_GUILESS_MAIN(TestAvrDudeCli)
#include "tst_AvrDudeCli.moc"
