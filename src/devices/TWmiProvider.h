#pragma once

#include <QString>
#include <QStringList>

class IDeviceSource;

// Answers the management queries the detector sends (a small subset of WQL:
// SELECT with LIKE / = conditions joined by AND, OR, NOT and parentheses, and
// ASSOCIATORS OF a disk drive or a partition) from a device source. Each result
// object is appended to the lines in the MOF line format, `Name = "value";`,
// backslashes doubled. A query it cannot read, or one that matches nothing,
// leaves the lines as they were.
class TWmiProvider
{
public:
    explicit TWmiProvider(IDeviceSource& source);
    void QueryLines(const QString& query, QStringList& lines);

private:
    IDeviceSource& FSource;
};

// The same over the machine's own devices (udev).
void WmiQueryLines(const QString& Query, QStringList& Lines);
