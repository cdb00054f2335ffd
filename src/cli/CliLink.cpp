/*
 * Wraps a TRvComPort for one command-line command. Received lines are queued in FPending by the
 * port's callback, and the first error text is kept. Open must succeed before Send and the reading
 * calls are useful. The reading calls only make progress while they pump the Qt event loop
 * themselves: each one drains the queue, then sleeps in processEvents until a line arrives or its
 * deadline passes.
 */
#include "cli/CliLink.h"

#include "cli/CliCommand.h"
#include "serial/PortPath.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

using namespace Qt::StringLiterals;

CliLink::CliLink(const QString& port)
{
    FPort.SetComPort(ResolvePortPath(port));
    FPort.SetBaudRate(u"115200"_s);
    FPort.SetDataBits(u"8"_s);
    FPort.SetParityBits(TParityBits::prNone);
    FPort.SetStopBits(TStopBits::sbOneStopBit);
    // Lines only accumulate here; they are consumed by Follow and FollowAnswer, which take them in
    // arrival order.
    FPort.OnRxString = [this](QObject*, const QByteArray& line) { FPending.append(line); };
    // Only the first error's text is kept, because later errors are usually consequences of it. A
    // code-only error gets a generic "error N" text.
    FPort.OnComError = [this](QObject*, int code, const QString& text) {
        if (!FError)
            FErrorText = text.isEmpty() ? u"error %1"_s.arg(code) : text;
        FError = true;
    };
}

CliLink::~CliLink()
{
    // Clears the callback before deactivating, so no late line reaches this object while it is
    // being torn down.
    FPort.OnRxString = nullptr;
    FPort.SetActive(false);
    FPort.StopWorker(3000);
}

bool CliLink::Open(int timeoutMs)
{
    if (FPort.ComPort().trimmed().isEmpty()) {
        Err(u"no port: give --port PORT (see 'qls-wav-cli ports')"_s);
        return false;
    }
    bool connected = false;
    // Captures a local by reference, so the handler is reset before the function returns.
    FPort.OnConnected = [&connected](QObject*) { connected = true; };
    FPort.SetActive(true);
    FPort.SetConnected(true);
    QDeadlineTimer deadline(timeoutMs);
    // Stops on connection, on an error, when the port drops out, or at the deadline. Each wait
    // lasts at most 50 ms, so the deadline is rechecked at least that often.
    while (!connected && !FError && FPort.Active() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    FPort.OnConnected = nullptr;
    if (!connected) {
        Err(u"cannot open "_s + FPort.ComPort() + u": "_s +
            (FErrorText.isEmpty() ? u"no answer from the port"_s : FErrorText));
        return false;
    }
    return true;
}

void CliLink::Send(const QString& command)
{
    FPort.SendString(command);
}

void CliLink::Follow(int quietMs, const std::function<bool(const QByteArray&)>& onLine)
{
    QDeadlineTimer quiet(quietMs);
    for (;;) {
        while (!FPending.isEmpty()) {
            const QByteArray line = FPending.takeFirst();
            // The quiet time counts from the last line. With quietMs 500 and one line at 300 ms,
            // the call ends at about 800 ms.
            quiet.setRemainingTime(quietMs);
            if (onLine && onLine(line))
                return;
        }
        if (quiet.hasExpired() || !FPort.Active())
            return;
        // The single-shot timer makes processEvents return once the remaining time is up, instead
        // of waiting on with no events. Its minimum of 1 ms keeps an expired remaining time from
        // starting it with zero.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(int(std::max<qint64>(1, quiet.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void CliLink::FollowAnswer(int totalMs, int quietMs,
                           const std::function<bool(const QByteArray&)>& onLine)
{
    const QDeadlineTimer total(totalMs);
    // No line yet: wait up to the full total.
    QDeadlineTimer next = total;
    for (;;) {
        while (!FPending.isEmpty()) {
            const QByteArray line = FPending.takeFirst();
            // The next line may take up to quietMs, but never beyond the total. With total 5000
            // and quiet 300, a line at 1000 ms moves the end to 1300 ms, while a line at 4900 ms
            // leaves it at 5000.
            next = std::min(total, QDeadlineTimer(quietMs));
            if (onLine && onLine(line))
                return;
        }
        if (next.hasExpired() || !FPort.Active())
            return;
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(int(std::max<qint64>(1, next.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

QList<QByteArray> CliLink::Collect(int quietMs, const std::function<bool(const QByteArray&)>& done)
{
    QList<QByteArray> lines;
    // Each line is appended before `done` is asked, so the last line wanted is in the result.
    // Without `done`, collection ends only on quiet or on a lost port.
    Follow(quietMs, [&](const QByteArray& line) {
        lines.append(line);
        return done && done(line);
    });
    return lines;
}
