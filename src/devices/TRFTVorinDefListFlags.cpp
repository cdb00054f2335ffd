/*
 * Turns a device type code into a chip name by indexing a nine-entry table. Codes 9 and above give
 * "unknown", and so does code 3, whose entry is that same text.
 */
#include "devices/TRFTVorinDefListFlags.h"

#include <QStringList>

QString FtChipName(quint32 deviceType)
{
    static const QStringList names = {
        QStringLiteral("FTU232BM"),        QStringLiteral("FT8U232AM"),
        QStringLiteral("FT_DEVICE_100AX"), QStringLiteral("unknown"),
        QStringLiteral("FT2232C/L/D"),     QStringLiteral("FT232R"),
        QStringLiteral("FT2232H"),         QStringLiteral("FT4232H"),
        QStringLiteral("FT232H")};
    return deviceType < static_cast<quint32>(names.size()) ? names.at(deviceType)
                                                           : QStringLiteral("unknown");
}
