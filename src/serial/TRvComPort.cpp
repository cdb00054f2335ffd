/*
 * Wraps a worker thread that owns the serial port. This object keeps the settings and callbacks,
 * forwards sends and modem-line changes to the worker, and receives the worker's results as posted
 * hand-off events in customEvent. Two timers supervise the link: the check timer inserts a check
 * command, and the time-out timer reports OnATTimeOut when no line arrived in time; every received
 * line restarts both. Activation starts a new worker or revives one that was told to stop, and
 * StopWorker waits for the worker before killing it.
 */
#include "serial/TRvComPort.h"

#include "base/TWindowHook.h"
#include "base/Utils.h"
#include "serial/TRvComThread.h"
#include "serial/TSerialPortDevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QSerialPortInfo>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

TRvComPort::TRvComPort(QObject* owner) : QObject(owner), FOwner(owner)
{
    FPortFactory = [] { return std::make_unique<TSerialPortDevice>(); };
    FCheckTimer.setInterval(FCheckInterval);
    // The time-out is a quarter longer than the check interval: 1000 ms checks give 1250 ms.
    FTimeoutTimer.setInterval(static_cast<int>(std::lround(FCheckInterval + FCheckInterval / 4.0)));
    connect(&FCheckTimer, &QTimer::timeout, this, &TRvComPort::CheckTimerTick);
    connect(&FTimeoutTimer, &QTimer::timeout, this, &TRvComPort::TimeoutTimerTick);
    if (FEnableCheckTimer) {
        FCheckTimer.start();
        FTimeoutTimer.start();
    }
}

TRvComPort::~TRvComPort()
{
    FCheckTimer.stop();
    FTimeoutTimer.stop();
    // The close hook goes first so window closing can no longer call CloseQuery during teardown.
    delete FCloseHook;
    FCloseHook = nullptr;
    // The owner is being torn down: no more events reach it. The worker reads
    // this object, so it must be gone before the object is.
    OnActive = OnConnected = OnDisconnected = OnGetCTS = OnGetDSR = OnGetDCD = OnGetRING =
        OnATTimeOut = nullptr;
    OnComError = nullptr;
    OnRxString = nullptr;
    OnSendStr = nullptr;
    OnTxProgress = nullptr;
    // Waits up to 3010 ms before the worker is terminated.
    StopWorker(3010);
}

void TRvComPort::Loaded()
{
    // Only a widget owner gets a hook, and only once.
    if (FOwner && FOwner->isWidgetType() && !FCloseHook) {
        FCloseHook = new TWindowHook(FOwner);
        FCloseHook->OnCloseQuery = [this](bool canClose) { return CloseQuery(canClose); };
    }
    // Applies the stored properties once loading is done.
    SetActive(FActive);
    SetRTS(FRTS);
    SetDTR(FDTR);
}

bool TRvComPort::CloseQuery(bool canClose)
{
    // The worker is stopped only when the window is really allowed to close.
    if (canClose && FWorker)
        StopWorker(3010);
    return canClose;
}

bool TRvComPort::StopWorker(int ms)
{
    if (!FWorker)
        return true;
    FWorker->RequestStop();
    // 10 ms steps, serving events so the worker's hand-offs can run.
    QDeadlineTimer deadline(ms);
    // The loop also ends when WorkerFinished clears FWorker during a PumpDelay.
    while (FWorker && !FWorker->isFinished() && !deadline.hasExpired())
        PumpDelay(10);
    if (!FWorker)
        return true;
    TRvComThread* w = FWorker;
    // wait(0) checks for the end without blocking.
    const bool ended = w->wait(0);
    if (!ended) {
        w->terminate();
        w->wait();
        // Whatever the killed thread was doing with its port is undefined now.
        w->AbandonPort();
        // Hand-offs it left behind would run against a worker that is gone.
        QCoreApplication::removePostedEvents(this, TRvComThread::HandOffEventType());
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    }
    FWorker = nullptr;
    FActive = false;
    delete w;
    // False when the thread had to be terminated.
    return ended;
}

void TRvComPort::SetActive(bool value)
{
    // The worker object stays; WorkerFinished deletes it when its thread ends.
    if (!value) {
        FCheckTimer.stop();
        FTimeoutTimer.stop();
        FActive = false;
        // The wait lets a worker's last events run; without one there is none.
        if (FWorker) {
            FWorker->RequestStop();
            PumpDelay(200);
        }
        return;
    }
    // When ClearStop succeeds, the same worker continues and no new one is made.
    if (FWorker && FWorker->ClearStop()) {
        FActive = true;
        return; // the worker that was told to stop carries on
    }
    auto* worker = new TRvComThread(this, FPortFactory);
    FWorker = worker;
    // StopWorker may delete the worker before this queued call runs; the guard then makes it do
    // nothing.
    connect(worker, &QThread::finished, this, [this, guard = QPointer<TRvComThread>(worker)] {
        if (guard)
            WorkerFinished(guard);
    });
    {
        QMutexLocker lock(&FLock);
        // Taken under FLock, the lock View uses for its strings.
        worker->SetStartStr(StartStr);
    }
    // Requested before start so the lines are driven as the port opens.
    worker->RequestModemLines(FDTR, FRTS);
    worker->start();
}

void TRvComPort::WorkerFinished(TRvComThread* worker)
{
    // A stale worker finishing must not clear a newer one.
    if (FWorker == worker)
        FWorker = nullptr;
    // Waits until the thread has fully returned before the object is scheduled for deletion.
    worker->wait();
    worker->deleteLater();
}

TRvComPort::WorkerView TRvComPort::View() const
{
    // The flags are copied without the lock; only the strings are read under FLock.
    WorkerView v{FConnected, FAutoCR, FRxBIN, FCheckDoubleCRend, FUseCRC, FUseRS485, {}, {}};
    QMutexLocker lock(&FLock);
    v.doubleCRstring = FDoubleCRstring;
    v.rs485adr = FRS485adr;
    return v;
}

void TRvComPort::SetRTS(bool value)
{
    FRTS = value;
    // The port belongs to the worker: it drives the line on its next pass, or
    // when it opens the port.
    if (FWorker)
        FWorker->RequestModemLines(FDTR, FRTS);
}

void TRvComPort::SetDTR(bool value)
{
    FDTR = value;
    if (FWorker)
        FWorker->RequestModemLines(FDTR, FRTS);
}

void TRvComPort::SetCheckInterval(int ms)
{
    FCheckInterval = ms;
    // The time-out becomes three check intervals; the check timer takes the new interval at its
    // next tick in CheckTimerTick.
    FTimeoutTimer.setInterval(ms * 3);
}

void TRvComPort::SetEnableCheckTimer(bool value)
{
    FEnableCheckTimer = value;
    if (value) {
        FCheckTimer.start();
        FTimeoutTimer.start();
    } else {
        FCheckTimer.stop();
        FTimeoutTimer.stop();
    }
}

QStringList TRvComPort::AvailableComPorts() const
{
    QStringList ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        const QString name = info.systemLocation().trimmed();
        if (!name.isEmpty())
            ports.append(name);
    }
    std::sort(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return ports;
}

void TRvComPort::SendString(const QString& Adata, bool AsGeneralCall)
{
    // Nothing is recorded and OnSendStr is not called for a dropped string.
    if (!FActive || !FConnected || !FWorker || !FWorker->PortOpen())
        return; // dropped while the link is down
    FLastSent = Adata;
    if (OnSendStr)
        OnSendStr(this, Adata);
    // Either the port's general-call setting or this call's flag makes the send a general call.
    if (FWorker)
        FWorker->AddSendString(Adata, (FGeneralCall || AsGeneralCall) ? 1 : 0);
}

void TRvComPort::SendStringEx(const QString& str, const QString& atend, bool withCR)
{
    // These three settings stay in force for later sends as well.
    SetAutoCR(withCR);
    SetCheckDoubleCRend(!atend.isEmpty());
    SetDoubleCRstring(atend);
    SendString(str, false);
}

void TRvComPort::PurgeTx()
{
    if (FActive && FConnected && FWorker && FWorker->PortOpen())
        FWorker->PurgeQueue();
}

int TRvComPort::GetQueue() const
{
    // -1 means no worker exists.
    return FWorker ? FWorker->QueueCount() : -1;
}

QString TRvComPort::GetLine() const
{
    if (!FWorker || FWorker->QueueCount() == 0)
        return QString();
    return FWorker->CrcStr();
}

void TRvComPort::SetStartStr(const QString& str)
{
    Q_UNUSED(str);
    if (FWorker)
        FWorker->SetStartStr(StartStr);
}

void TRvComPort::customEvent(QEvent* event)
{
    {
        // Pairs with the worker's post: what it wrote is visible from here on.
        const std::lock_guard seen(FHandOffLock);
    }
    // Events that are not hand-offs go to the base class.
    if (!TRvComThread::RunHandOff(event))
        QObject::customEvent(event);
}

void TRvComPort::DoComError(int code, const QString& text)
{
    // Errors are reported only while a worker exists.
    if (FWorker && OnComError)
        OnComError(this, code, text);
}

void TRvComPort::DoRxString(const QByteArray& line)
{
    FLastRx = line;
    if (OnRxString)
        OnRxString(this, line);
    // Each line postpones the next check and time-out. The time-out timer restarts even with
    // checks off, but its tick acts only while the check timer runs.
    FTimeoutTimer.stop();
    FCheckTimer.stop();
    if (FEnableCheckTimer)
        FCheckTimer.start();
    FTimeoutTimer.start();
}

void TRvComPort::DoDisconnected()
{
    // The flags are cleared before the callback, so its handler already sees the link as down and
    // SendString drops anything it sends.
    FConnected = false;
    FAtWork = false;
    if (OnDisconnected)
        OnDisconnected(this);
}

void TRvComPort::CheckTimerTick()
{
    if (!FWorker)
        return;
    // Each tick resets the interval, so a value changed by SetCheckInterval takes effect here.
    FCheckTimer.setInterval(FCheckInterval);
    FWorker->InsertCheckCommand(FCheckCmd);
}

void TRvComPort::TimeoutTimerTick()
{
    // While checks are off, a time-out tick does nothing.
    const bool checking = FCheckTimer.isActive();
    if (FActive && FConnected && FWorker && checking)
        FWorker->SetTimeOut();
    if (checking && OnATTimeOut)
        OnATTimeOut(this);
}
