#pragma once

#include <QString>
#include <optional>

// The process that keeps a serial device to itself: named in a lock file
// ("LCK..ttyUSB0" in the usual lock folders) or holding it open (/proc/*/fd).
struct PortHolder
{
    qint64 pid = 0;
    QString name; // the command name, empty when unknown
};

// Looks for a holder of `devicePath` other than this process.
std::optional<PortHolder> FindPortHolder(const QString& devicePath);

// " (held by NAME, PID N)", or empty when no holder is found.
QString PortHolderText(const QString& devicePath);
