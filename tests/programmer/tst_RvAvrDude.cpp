/*
 * Drives TRvAvrDude through whole runs with the Python script kStandIn in place of avrdude,
 * recording every callback the runner makes. A run starts the tool for the fuse line
 * (AvrFuseBits), then the flash line (AvrDudeParams), then the lock line (AvrLockBits), skipping
 * empty lines and stopping at the first failed job. A non-blank path and line given to
 * AVRDUDE_START replace AvrDudePathName and AvrDudeParams. The script appends its pid and
 * arguments to the log named by QLSWAV_STANDIN_LOG, so invocations() can count starts and
 * processGone() can check that an ended process is gone. A RecordingHost installed through SetHost
 * captures message boxes.
 */
#include "RecordingHost.h"
#include "base/HostServices.h"
#include "gui/TGuardedWidget.h"
#include "programmer/TRvAvrDude.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {
// A stand-in for the tool: logs its arguments and pid, then follows the
// actions found among them, in order: --out TEXT (backslash escapes allowed),
// --sleep MS, --exit N, --kill (dies by SIGKILL), --hang. Other options are
// ignored, so avrdude's own options can stand beside the actions.
const char kStandIn[] = R"(#!/usr/bin/env python3
import json, os, signal, sys, time
args = sys.argv[1:]
with open(os.environ["QLSWAV_STANDIN_LOG"], "a") as log:
    log.write(json.dumps({"pid": os.getpid(), "args": args}) + "\n")
i = 0
while i < len(args):
    a = args[i]
    if a == "--out":
        sys.stdout.write(args[i + 1].encode().decode("unicode_escape"))
        sys.stdout.flush()
        i += 1
    elif a == "--sleep":
        time.sleep(int(args[i + 1]) / 1000)
        i += 1
    elif a == "--exit":
        sys.exit(int(args[i + 1]))
    elif a == "--kill":
        os.kill(os.getpid(), signal.SIGKILL)
    elif a == "--hang":
        time.sleep(60)
    i += 1
)";

// One logged start of the script: its pid and the arguments exactly as it received them.
struct Invocation
{
    qint64 pid;
    QStringList args;
};

// Signal 0 only tests whether the pid exists, and ESRCH means it does not. A zombie still answers,
// so true also needs the process reaped, and any other error such as EPERM gives false.
bool processGone(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// Everything a run tells its owner, in order.
struct Recorder
{
    // Events in callback order; a run that fails on fuses logs, for example, "reset", "console",
    // …, "end:1:-1".
    QStringList events; // "reset", "console", "progress:N", "end:ACT:STATUS"
    QString console;
    QList<int> progress;
    int ends = 0;
    // 99 is neither the good 0 nor the failed -1, so a run that never ended stands out.
    int status = 99;
    int waits = 0;
    // Set once any callback other than OnWaitThreadEnd runs on a thread other than the
    // application's.
    bool offMainThread = false;

    // The lambdas capture this, so the Recorder must live while the runner can still call back.
    void attach(TRvAvrDude& runner)
    {
        auto onMain = [this] {
            if (QThread::currentThread() != qApp->thread())
                offMainThread = true;
        };
        runner.OnConsole = [this, onMain](const QString& text) {
            onMain();
            events << u"console"_s;
            console += text;
        };
        runner.OnProgress = [this, onMain](int p) {
            onMain();
            events << u"progress:"_s + QString::number(p);
            progress << p;
        };
        runner.OnNeedFT232RESET = [this, onMain] {
            onMain();
            events << u"reset"_s;
        };
        // Only counted; this callback alone is not checked for the main thread.
        runner.OnWaitThreadEnd = [this] { ++waits; };
        runner.OnActionEnd = [this, onMain](TADaction act, int s) {
            onMain();
            events << u"end:%1:%2"_s.arg(static_cast<int>(act)).arg(s);
            ++ends;
            status = s;
        };
    }
    // Events other than console chunks, whose number depends on timing.
    QStringList withoutConsole() const
    {
        // Console chunks are dropped because the number of reads depends on timing, but every
        // other event keeps its place.
        QStringList out = events;
        out.removeAll(u"console"_s);
        return out;
    }
};

} // namespace

class TestRvAvrDude : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startIgnoresBlankArguments_data();
    void startIgnoresBlankArguments();
    void flashOnlyRunCountsProgress();
    void failedFuseJobSkipsLaterJobs();
    void jobVerdict_data();
    void jobVerdict();
    void unusableTool_data();
    void unusableTool();
    void systemAvrDudeWithoutProgrammerFails();
    void hungToolIsEnded_data();
    void hungToolIsEnded();
    void closeWaitsForRunEnd();
    void destroyingDuringRunStopsTool();

private:
    QList<Invocation> invocations() const;
    bool waitEnd(const Recorder& rec, int ms = 15000);

    QTemporaryDir FDir;
    QString FTool;
    QString FLog;
    RecordingHost* FHost = nullptr;
    // The host SetHost replaced in initTestCase; cleanupTestCase puts it back.
    std::unique_ptr<IHostServices> FPreviousHost;
};

void TestRvAvrDude::initTestCase()
{
    QVERIFY(FDir.isValid());
    // QSKIP in initTestCase skips every test of the class.
    if (QStandardPaths::findExecutable(u"python3"_s).isEmpty())
        QSKIP("python3 is needed for the stand-in tool");
    FTool = FDir.filePath(u"standin"_s);
    QFile tool(FTool);
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write(kStandIn);
    tool.close();
    QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    FLog = FDir.filePath(u"invocations.log"_s);
    // The runner's tool processes inherit this environment, so each one finds the log.
    qputenv("QLSWAV_STANDIN_LOG", FLog.toLocal8Bit());
    auto host = std::make_unique<RecordingHost>();
    FHost = host.get();
    FPreviousHost = SetHost(std::move(host));
}

void TestRvAvrDude::init()
{
    // Removing the log means invocations() sees only this test's starts.
    QFile::remove(FLog);
    FHost->boxes.clear();
}

void TestRvAvrDude::cleanupTestCase()
{
    if (FPreviousHost)
        SetHost(std::move(FPreviousHost));
}

QList<Invocation> TestRvAvrDude::invocations() const
{
    QList<Invocation> out;
    QFile log(FLog);
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // Each log line is one JSON object, and toInteger keeps the pid as a 64-bit value.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QStringList args;
        for (const QJsonValue& v : o.value(u"args"_s).toArray())
            args << v.toString();
        out << Invocation{o.value(u"pid"_s).toInteger(), args};
    }
    return out;
}

bool TestRvAvrDude::waitEnd(const Recorder& rec, int ms)
{
    QDeadlineTimer deadline(ms);
    // Polls every 20 ms until the first end or the deadline.
    while (rec.ends == 0 && !deadline.hasExpired())
        QTest::qWait(20);
    // Anything queued behind the end would show up now.
    QCoreApplication::processEvents();
    // True only for exactly one end that is also the last event, so nothing may arrive after it.
    return rec.ends == 1 && !rec.events.isEmpty() && rec.events.last().startsWith(u"end:"_s);
}

void TestRvAvrDude::startIgnoresBlankArguments_data()
{
    QTest::addColumn<QString>("pathProperty");
    QTest::addColumn<QString>("pathArgument");
    QTest::addColumn<QString>("line");

    // The first row has a line but only blank paths, and the second has a tool but only blank
    // lines; both starts must be refused.
    QTest::newRow("no tool path") << u"  "_s << u" "_s << u" --exit 0"_s;
    QTest::newRow("no command line") << u"standin"_s << QString() << u"  "_s;
}

void TestRvAvrDude::startIgnoresBlankArguments()
{
    QFETCH(QString, pathProperty);
    QFETCH(QString, pathArgument);
    QFETCH(QString, line);

    TRvAvrDude runner;
    Recorder rec;
    rec.attach(runner);
    runner.AvrDudePathName = pathProperty == u"standin"_s ? FTool : pathProperty;
    runner.AvrDudeParams = line;
    runner.AvrFuseBits = line;
    runner.AvrLockBits = line;
    // A refused start returns false, does not run, can close, keeps action adNone and makes no
    // callback even after 50 ms.
    QVERIFY(!runner.AVRDUDE_START(pathArgument, line));
    QVERIFY(!runner.Running());
    QVERIFY(runner.RvAvrDudeCanClose());
    QCOMPARE(runner.Action(), TADaction::adNone);
    QTest::qWait(50);
    QVERIFY(rec.events.isEmpty());
}

void TestRvAvrDude::flashOnlyRunCountsProgress()
{
    TRvAvrDude runner;
    Recorder rec;
    rec.attach(runner);
    // The arguments of the start win over the properties.
    runner.AvrDudePathName = u"/nonexistent/avrdude"_s;
    runner.AvrDudeParams = u" --exit 1"_s;
    // The 400 ms sleeps put each bar piece in its own read, so each yields its own progress event.
    const QString line =
        u" -p atmega328p -c USBASP   -V -U \"flash:w:/tmp/a dir/Bootloader.hex:i\" "
        u"--out \"Writing | ####\" --sleep 400 --out \"#####################\" --sleep 400 "
        u"--out \" | 100%\\n\\nReading | ##############################\" --exit 0"_s;
    QVERIFY(runner.AVRDUDE_START(FTool, line));
    QVERIFY(runner.Running());
    QVERIFY(!runner.RvAvrDudeCanClose());
    QVERIFY(waitEnd(rec));

    QCOMPARE(rec.status, 0);
    QVERIFY(!rec.offMainThread);
    // A reading bar after a full writing bar keeps counting past 100.
    QCOMPARE(rec.progress, (QList<int>{8, 50, 110}));
    QCOMPARE(rec.withoutConsole(),
             (QStringList{u"progress:8"_s, u"progress:50"_s, u"progress:110"_s, u"end:1:0"_s}));
    QCOMPARE(rec.console,
             u"Writing | ######################### | 100%\n\nReading | "_s + QString(30, u'#'));
    const QList<Invocation> calls = invocations();
    QCOMPARE(calls.size(), 1);
    // The quoted flash argument arrives as one argument, the seventh, with its blank kept.
    QCOMPARE(calls.first().args.mid(0, 6),
             (QStringList{u"-p"_s, u"atmega328p"_s, u"-c"_s, u"USBASP"_s, u"-V"_s, u"-U"_s}));
    QCOMPARE(calls.first().args.at(6), u"flash:w:/tmp/a dir/Bootloader.hex:i"_s);
    QVERIFY(!runner.Running());
    QVERIFY(runner.RvAvrDudeCanClose());
    QCOMPARE(runner.Action(), TADaction::adUpload);
}

void TestRvAvrDude::failedFuseJobSkipsLaterJobs()
{
    TRvAvrDude runner;
    Recorder rec;
    rec.attach(runner);
    runner.AvrDudePathName = FTool;
    // The fuse job prints an error line and then would sleep 60 s.
    runner.AvrFuseBits =
        u" -c QLS-FT232R -P ft0 --out \"avrdude error: programmer not responding\\n\" --hang"_s;
    runner.AvrDudeParams = u" -c QLS-FT232R -P ft0 --out flash --exit 0"_s;
    runner.AvrLockBits = u" -c QLS-FT232R -P ft0 --out lock --exit 0"_s;
    QElapsedTimer clock;
    clock.start();
    // A path of blanks counts as none given.
    QVERIFY(runner.AVRDUDE_START(u"   "_s, QString()));
    QVERIFY(waitEnd(rec));

    QCOMPARE(rec.status, -1);
    // The hanging tool was ended as soon as its error showed.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    const QList<Invocation> calls = invocations();
    QCOMPARE(calls.size(), 1);
    QVERIFY(calls.first().args.contains(u"--hang"_s));
    // The hung process was not only signalled but is gone.
    QVERIFY(processGone(calls.first().pid));
    // The reset requests around the skipped jobs still come.
    QCOMPARE(rec.withoutConsole(),
             (QStringList{u"reset"_s, u"reset"_s, u"reset"_s, u"reset"_s, u"end:1:-1"_s}));
    // The first reset comes before the fuse job's console output.
    QCOMPARE(rec.events.at(1), u"console"_s);
    QVERIFY(rec.console.contains(u"programmer not responding"_s));
}

void TestRvAvrDude::jobVerdict_data()
{
    QTest::addColumn<QString>("actions");
    QTest::addColumn<int>("status");

    // An "error:" line or "failed"/"rc=-1" text fails a job even when it exits with 0.
    QTest::newRow("error: with exit code 0")
        << u"--out \"avrdude error: no device\\n\" --exit 0"_s << -1;
    QTest::newRow("failed / rc=-1")
        << u"--out \"initialization failed, rc=-1\\n\" --exit 0"_s << -1;
    // "Error" without a colon, or "error" whose colon only comes on the next line, leaves the job
    // good.
    QTest::newRow("capital Error without colon")
        << u"--out \"Error reading fuse\\n\" --exit 0"_s << 0;
    // A nonzero exit or death by a signal fails the job; a marker split across two reads 400 ms
    // apart still counts.
    QTest::newRow("silent, exit code 1") << u"--exit 1"_s << -1;
    QTest::newRow("killed by a signal") << u"--out \"Writing | ##\" --kill"_s << -1;
    QTest::newRow("error: split across two reads")
        << u"--out \"avrdude err\" --sleep 400 --out \"or: no device\\n\" --exit 0"_s << -1;
    QTest::newRow("error and colon on two lines")
        << u"--out \"no error\\n\" --sleep 400 --out \": none\\n\" --exit 0"_s << 0;
}

void TestRvAvrDude::jobVerdict()
{
    QFETCH(QString, actions);
    QFETCH(int, status);

    TRvAvrDude runner;
    Recorder rec;
    rec.attach(runner);
    runner.AvrDudePathName = FTool;
    runner.AvrDudeParams = u" -p atmega328p "_s + actions;
    // A lock job runs only after a good flash job.
    runner.AvrLockBits = u" --out lock-job --exit 0"_s;
    QVERIFY(runner.AVRDUDE_START(QString(), QString()));
    QVERIFY(waitEnd(rec));
    QCOMPARE(rec.status, status);
    // A good flash job is followed by the lock job, which makes two starts, while a failed one
    // stops before it.
    QCOMPARE(invocations().size(), status == 0 ? 2 : 1);
}

void TestRvAvrDude::unusableTool_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("note");

    QTest::newRow("missing") << u"/nonexistent/dir/avrdude"_s << u"not found"_s;
    // The "log" row is turned into the path of a plain text file below.
    QTest::newRow("not executable") << u"log"_s << u"cannot be executed"_s;
}

void TestRvAvrDude::unusableTool()
{
    QFETCH(QString, tool);
    QFETCH(QString, note);
    if (tool == u"log"_s) {
        tool = FDir.filePath(u"plain.txt"_s);
        QFile f(tool);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a program\n");
    }

    TRvAvrDude runner;
    Recorder rec;
    rec.attach(runner);
    runner.AvrDudePathName = tool;
    runner.AvrDudeParams = u" -p atmega328p"_s;
    // The start is accepted even with an unusable tool; the failure comes through the end callback
    // as -1 with a console note naming the path.
    QVERIFY(runner.AVRDUDE_START(QString(), QString()));
    QVERIFY(waitEnd(rec));
    QCOMPARE(rec.status, -1);
    QVERIFY2(rec.console.contains(note) && rec.console.contains(tool), qPrintable(rec.console));
}

void TestRvAvrDude::systemAvrDudeWithoutProgrammerFails()
{
    const QString avrdude = QStandardPaths::findExecutable(u"avrdude"_s);
    if (avrdude.isEmpty())
        QSKIP("avrdude is not installed");

    TRvAvrDude runner;
    Recorder rec;
    rec.attach(runner);
    runner.AvrDudePathName = avrdude;
    // A lock line alone runs; no USBasp is attached here.
    runner.AvrLockBits = u" -p atmega328p -c USBASP  -V  -U lock:w:0x3C:m"_s;
    QVERIFY(runner.AVRDUDE_START(QString(), QString()));
    // The real tool gets 30 s instead of the usual 15 s.
    QVERIFY(waitEnd(rec, 30000));
    QCOMPARE(rec.status, -1);
    QVERIFY2(rec.console.contains(u"error:"_s), qPrintable(rec.console));
}

void TestRvAvrDude::hungToolIsEnded_data()
{
    QTest::addColumn<QString>("actions");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<int>("jobMs");
    QTest::addColumn<QString>("note");

    // The limits leave the stand-in's own start-up time to spare.
    QTest::newRow("silent") << u"--out \"Writing | #\" --hang"_s << 3000 << 60000
                            << u"avrdude printed nothing for 3 s and was stopped"_s;
    // 100 outputs 100 ms apart take about 10 s and are never silent for 3 s, yet pass the 2500 ms
    // job limit.
    QString chatty;
    for (int i = 0; i < 100; ++i)
        chatty += u"--out . --sleep 100 "_s;
    QTest::newRow("over time") << chatty + u"--exit 0"_s << 3000 << 2500
                               << u"avrdude ran for over 2500 ms and was stopped"_s;
}

void TestRvAvrDude::hungToolIsEnded()
{
    QFETCH(QString, actions);
    QFETCH(int, silenceMs);
    QFETCH(int, jobMs);
    QFETCH(QString, note);

    TRvAvrDude runner;
    Recorder rec;
    rec.attach(runner);
    runner.SilenceLimitMs = silenceMs;
    runner.JobLimitMs = jobMs;
    runner.AvrDudePathName = FTool;
    runner.AvrDudeParams = u" -p atmega328p "_s + actions;
    runner.AvrLockBits = u" --out lock-job --exit 0"_s;
    QVERIFY(runner.AVRDUDE_START(QString(), QString()));
    QVERIFY(waitEnd(rec));
    QCOMPARE(rec.status, -1);
    QVERIFY2(rec.console.contains(note), qPrintable(rec.console));
    const QList<Invocation> calls = invocations();
    QCOMPARE(calls.size(), 1); // the lock job is skipped
    QVERIFY(processGone(calls.first().pid));
}

void TestRvAvrDude::closeWaitsForRunEnd()
{
    TGuardedWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window owns the runner, so closing the window has to wait for the run.
    auto* runner = new TRvAvrDude(&window);
    Recorder rec;
    rec.attach(*runner);
    runner->AvrDudePathName = FTool;
    runner->AvrDudeParams = u" --sleep 800 --exit 0"_s;
    QVERIFY(runner->AVRDUDE_START(QString(), QString()));
    // No second run beside the first.
    QVERIFY(!runner->AVRDUDE_START(QString(), QString()));

    // Closing during a run is refused. The window stays visible and disabled at opacity 230/255,
    // the host shows one box, and OnWaitThreadEnd fires once.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(!window.isEnabled());
    QCOMPARE(window.windowOpacity(), 230.0 / 255.0);
    QCOMPARE(FHost->boxes, QStringList{u"Wait for RvAvrDude Thread end"_s});
    QCOMPARE(rec.waits, 1);

    // After the 800 ms sleep the run ends well, and the window closes itself and is enabled again.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 15000);
    QCOMPARE(rec.ends, 1);
    QCOMPARE(rec.status, 0);
    QVERIFY(window.isEnabled());
    QCOMPARE(invocations().size(), 1);
}

void TestRvAvrDude::destroyingDuringRunStopsTool()
{
    auto runner = std::make_unique<TRvAvrDude>();
    Recorder rec;
    rec.attach(*runner);
    runner->AvrDudePathName = FTool;
    runner->AvrDudeParams = u" --hang"_s;
    QVERIFY(runner->AVRDUDE_START(QString(), QString()));
    // Waiting for the logged start makes sure the tool process exists before the runner is
    // destroyed.
    QTRY_COMPARE_WITH_TIMEOUT(invocations().size(), 1, 10000);

    QElapsedTimer clock;
    clock.start();
    // Destroying the runner mid-run must return within 5 s and leave the tool process gone.
    runner.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(processGone(invocations().first().pid));
    QTest::qWait(50);
    // No end callback arrives after destruction, even once queued events have run.
    QCOMPARE(rec.ends, 0);
}

QTEST_MAIN(TestRvAvrDude)
#include "tst_RvAvrDude.moc"
