#pragma once

#include <QCoreApplication>
#include <QString>

// A 127.A.B.0/24 of this test process: tests that run side by side never share
// a module address, and nothing they send leaves the loopback interface.
inline QString LoopbackNet()
{
    const qint64 pid = QCoreApplication::applicationPid();
    return QStringLiteral("127.%1.%2.").arg(1 + pid / 250 % 250).arg(pid % 250);
}
