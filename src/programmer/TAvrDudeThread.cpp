/*
 * Runs the fuse, flash and lock jobs of one programmer run on a worker thread, each as a child
 * avrdude process. run() spaces the jobs with 500 ms pauses and FT232R reset requests. runJob()
 * reads each child's merged output through parseChunk(), which feeds TAvrDudeOutput and posts
 * console and progress notices. Results reach the owner only as notices on FDest: Status when
 * every step was reached, then End every time. The can-close flag is false from construction until
 * just before End, and an interruption cuts pauses and job loops short.
 */
#include "programmer/TAvrDudeThread.h"

#include "base/TNoticeChannel.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Read size of one output chunk.
constexpr qint64 kChunkBytes = 2400;

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The program to start, or empty with the reason in `problem`.
QString resolveTool(const QString& path, QString& problem)
{
    if (isBlank(path)) {
        problem = u"avrdude not found: no tool path given"_s;
        return {};
    }
    QString program = path;
    // A name without a slash is looked up on PATH; a path with one is checked as given, a relative
    // one against the working directory.
    if (!path.contains(u'/')) {
        program = QStandardPaths::findExecutable(path);
        if (program.isEmpty()) {
            problem = u"avrdude not found: "_s + path;
            return {};
        }
    }
    const QFileInfo info(program);
    if (!info.exists()) {
        problem = u"avrdude not found: "_s + path;
        return {};
    }
    if (info.isDir() || !info.isExecutable()) {
        problem = u"avrdude cannot be executed: "_s + path;
        return {};
    }
    return program;
}

// "60 s", "10 min", "300 ms"
QString durationText(int ms)
{
    // 120000 gives "2 min", 90000 gives "90 s" and 1500 gives "1500 ms".
    if (ms >= 60000 && ms % 60000 == 0)
        return QString::number(ms / 60000) + u" min"_s;
    if (ms >= 1000 && ms % 1000 == 0)
        return QString::number(ms / 1000) + u" s"_s;
    return QString::number(ms) + u" ms"_s;
}
} // namespace

TAvrDudeThread::TAvrDudeThread(TNoticeChannel* dest, std::atomic<bool>* canClose, QString toolPath,
                               QString fuseLine, QString flashLine, QString lockLine,
                               QObject* parent)
    : QThread(parent), FDest(dest), FCanClose(canClose), FToolPath(std::move(toolPath)),
      FFuseLine(std::move(fuseLine)), FFlashLine(std::move(flashLine)),
      FLockLine(std::move(lockLine))
{
    // Set before start(), so the owner refuses to close even before the worker runs.
    FCanClose->store(false);
}

TAvrDudeThread::~TAvrDudeThread()
{
    // Interruption ends pause() and the job loop, and runJob() then kills a live child; wait()
    // returns only after run() has posted End.
    requestInterruption();
    wait();
    (void)FRunEnd.Seen();
}

void TAvrDudeThread::run()
{
    const TRunEndMark::Scope endMark(FRunEnd);
    // A failed job skips the jobs after it, but the reset requests and pauses
    // around them still happen: the owner's reset pulses stay in step.
    auto steps = [this] {
        bool ok = true;
        // Requested before the fuse job and after each job, each only when that job's line carries
        // the FT232R mark; a blank line never requests one.
        postResetIfFT232R(FFuseLine);
        // An interrupted pause leaves without a Status notice, but End is still posted below.
        if (!pause(500))
            return;
        if (!isBlank(FFuseLine))
            ok = runJob(FFuseLine);
        postResetIfFT232R(FFuseLine);
        if (!pause(500))
            return;
        if (ok && !isBlank(FFlashLine))
            ok = runJob(FFlashLine);
        postResetIfFT232R(FFlashLine);
        if (!pause(500))
            return;
        if (ok && !isBlank(FLockLine))
            ok = runJob(FLockLine);
        postResetIfFT232R(FLockLine);
        // Status comes before End, so the owner holds the result by the time it handles End.
        FDest->Post(AvrDudeNotice::Status, QString(), ok ? 0 : -1);
    };
    try {
        steps();
    } catch (...) {
        // Nothing leaves the worker; the run ends without a status of its own.
    }
    // Stored before End is posted, so the close check already passes when the owner handles End.
    FCanClose->store(true);
    FDest->Post(AvrDudeNotice::End);
}

void TAvrDudeThread::postResetIfFT232R(const QString& line)
{
    if (line.contains(FT232RMark()))
        FDest->Post(AvrDudeNotice::NeedReset);
}

bool TAvrDudeThread::pause(int milliseconds)
{
    // Sleeps in slices of at most 20 ms, so an interruption is seen within about that long. An
    // interruption at expiry still gives false.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (isInterruptionRequested())
            return false;
        msleep(static_cast<unsigned long>(std::min<qint64>(20, deadline.remainingTime())));
    }
    return !isInterruptionRequested();
}

bool TAvrDudeThread::runJob(const QString& line)
{
    // Keeps the unfinished line of the previous job from joining this job's first chunk.
    FOutput.NewJob();
    QString problem;
    // Resolved again for each job; a failure is posted as console text and skips the later jobs.
    const QString program = resolveTool(FToolPath, problem);
    if (program.isEmpty()) {
        FDest->Post(AvrDudeNotice::Console, problem + u'\n');
        return false;
    }

    QProcess process;
    // Merged so that messages avrdude writes to stderr reach the same error check.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A prompt from the tool reads end of input instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(program);
    // The line is options only; a double-quoted path stays one argument.
    process.setArguments(QProcess::splitCommand(line));
    process.setChildProcessModifier([] {
        // A higher priority for the tool, best effort.
        [[maybe_unused]] const int ignored = ::nice(-5);
    });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(10000)) {
        FDest->Post(AvrDudeNotice::Console, u"avrdude could not be started: "_s + FToolPath +
                                                u" ("_s + process.errorString() + u")\n"_s);
        return false;
    }

    bool error = false;
    // The silence timer restarts with each read chunk; the job timer never restarts.
    QDeadlineTimer silence(FSilenceLimitMs);
    const QDeadlineTimer jobEnd(FJobLimitMs);
    for (;;) {
        // Waits at most 100 ms, so interruption and both limits are checked about ten times a
        // second.
        const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(100);
        // The output waiting when the end was seen is read in the same pass.
        while (!error && process.bytesAvailable() > 0) {
            QByteArray bytes = process.read(kChunkBytes);
            silence.setRemainingTime(FSilenceLimitMs);
            // Bytes from the first NUL to the end of the chunk are dropped.
            const qsizetype zero = bytes.indexOf('\0');
            if (zero >= 0)
                bytes.truncate(zero);
            error = parseChunk(QString::fromLatin1(bytes));
        }
        if (error || ended || isInterruptionRequested())
            break;
        if (silence.hasExpired() || jobEnd.hasExpired()) {
            const QString why = silence.hasExpired()
                                    ? u"printed nothing for "_s + durationText(FSilenceLimitMs)
                                    : u"ran for over "_s + durationText(FJobLimitMs);
            FDest->Post(AvrDudeNotice::Console, u"\navrdude "_s + why + u" and was stopped\n"_s);
            break;
        }
    }

    // Still running after an error, an interruption or a limit: the child is killed and the job
    // fails without an exit check. An interruption posts no note.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    if (error)
        return false;
    // Whatever it printed, a tool that reports failure has failed.
    if (process.exitStatus() != QProcess::NormalExit) {
        FDest->Post(AvrDudeNotice::Console, u"\navrdude was ended abnormally\n"_s);
        return false;
    }
    if (process.exitCode() != 0) {
        FDest->Post(AvrDudeNotice::Console, u"\navrdude ended with exit code "_s +
                                                QString::number(process.exitCode()) + u'\n');
        return false;
    }
    return true;
}

bool TAvrDudeThread::parseChunk(const QString& chunk)
{
    const TAvrDudeOutput::TChunk read = FOutput.Feed(chunk);
    // For one chunk, the progress notice goes out before its console text.
    if (read.progressed)
        FDest->Post(AvrDudeNotice::Progress, QString(), read.percent);
    // The whole chunk is shown, the one holding the error text included.
    FDest->Post(AvrDudeNotice::Console, chunk);
    return read.error;
}
