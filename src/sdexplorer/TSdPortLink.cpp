/*
 * Passes the session's link calls on to the serial port. Once the port object is gone, as the
 * guarded pointer detects, each call does nothing or answers false.
 */
#include "sdexplorer/TSdPortLink.h"

#include "serial/TRvComPort.h"

TSdPortLink::TSdPortLink(TRvComPort& port) : FPort(&port) {}

void TSdPortLink::Send(const QString& command)
{
    if (FPort)
        FPort->SendString(command);
}

bool TSdPortLink::Connected() const
{
    return FPort && FPort->Connected();
}

bool TSdPortLink::RxBin() const
{
    return FPort && FPort->RxBIN();
}

void TSdPortLink::SetRxBin(bool raw)
{
    if (FPort)
        FPort->SetRxBIN(raw);
}

void TSdPortLink::HandOn(const QByteArray& line)
{
    if (!FPort)
        return;
    // Queued on the main thread: it runs once the current handler has returned.
    QPointer<TRvComPort> port = FPort;
    QMetaObject::invokeMethod(
        FPort.data(),
        [port, line] {
            if (port && port->OnRxString)
                port->OnRxString(port, line);
        },
        Qt::QueuedConnection);
}
