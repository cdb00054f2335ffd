#pragma once

#include <QString>
#include <QtGlobal>
#include <array>

// One FTDI chip of the FT232R component's list.
struct TRFTVorinDefListFlags
{
    quint32 DeviceType = 0;
    quint32 LocID = 0;
    QString SerialNumber;
    QString chip;       // name of DeviceType
    qint32 clkout = -1; // CBUS0 function code from the EEPROM; -1 until read
    QString ComPort;    // the chip's tty device path, or "COM?" when it has none
    QString Description;
    qint32 Active = 1; // 0 active chip, 1 present, 2 present without a port
    QString FTChipID;  // 8 upper-case hex digits; empty when unknown
    qint32 JustDiscovered = 0;
};

constexpr int kFtMaxChips = 21;
using TFTVorinDefListFlags = std::array<TRFTVorinDefListFlags, kFtMaxChips>;

// The text for a chip without a known port.
inline QString FtUnknownPort()
{
    return QStringLiteral("COM?");
}

// The name of a device type code; codes without a name give "unknown".
QString FtChipName(quint32 deviceType);
