#pragma once

#include <QString>

// The command texts of the board's application firmware. The serial link adds
// the final CR; a "\r" here is one of the command's own.
namespace DeviceCmd {
inline QString PlayOn()
{
    return QStringLiteral("AT+PLON");
}
inline QString PlayOff()
{
    return QStringLiteral("AT+PLOFF");
}
inline QString Next()
{
    return QStringLiteral("AT+NEXT");
}
inline QString Volume(int position)
{
    return QStringLiteral("AT+VOL=") + QString::number(position);
}
inline QString FadeVolume(bool on)
{
    return QStringLiteral("AT+FADEVOL=") + (on ? QStringLiteral("1") : QStringLiteral("0")) +
           QStringLiteral("\r");
}
inline QString Mute(bool on)
{
    return QStringLiteral("AT+MUTE=") + (on ? QStringLiteral("1") : QStringLiteral("0"));
}
// Stops the board's current action before a listing.
inline QString Stop()
{
    return QStringLiteral("AT+STOP");
}
inline QString List()
{
    return QStringLiteral("AT+LIST");
}
// The listing of the whole card; the blank is part of the command.
inline QString Dir()
{
    return QStringLiteral("AT+DIR= ");
}
inline QString GetConfig()
{
    return QStringLiteral("AT+GCFG=?");
}
// Why a card path or file name cannot go into a command, empty when it can: a
// CR or LF would end the command and start another, other control characters
// reach the board's line editor as they are, a comma would add an argument,
// and a character beyond Latin-1 does not exist on the line. Bytes from 0x80
// up pass: on the card they are letters of its code page.
inline QString CardNameError(const QString& name)
{
    QString why;
    QString shown;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F) {
            if (why.isEmpty())
                why = QStringLiteral("a control character");
            // Shown escaped, so the message itself stays one harmless line.
            shown += QStringLiteral("\\x") +
                     QString::number(int(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            continue;
        }
        if (why.isEmpty() && u == u',')
            why = QStringLiteral("a comma");
        else if (why.isEmpty() && u > 0xFF)
            why = QStringLiteral("a character the serial line cannot carry");
        shown += c;
    }
    if (why.isEmpty())
        return QString();
    return QStringLiteral("Refused: \"") + shown + QStringLiteral("\" holds ") + why +
           QStringLiteral(", which a command to the board cannot carry");
}
// folder: empty for the root, else "/" + folder name. Empty when a name
// cannot be sent; `error` then says why.
inline QString Play(int volume, const QString& folder, const QString& file, QString& error)
{
    error = CardNameError(folder + file);
    if (!error.isEmpty())
        return QString();
    return QStringLiteral("AT+PLAY=") + QString::number(volume) + QStringLiteral(",") + folder +
           QStringLiteral(",") + file;
}
// Reads a file at a card path ("/NAME" or "/FOLDER/NAME") from byte `offset`
// to its end. Empty when the path cannot be sent; `error` then says why.
inline QString FileRead(const QString& path, bool petit, QString& error, qint64 offset = 0)
{
    error = CardNameError(path);
    if (!error.isEmpty())
        return QString();
    return QStringLiteral("AT+FREAD=") + path + u',' + QString::number(offset) +
           QStringLiteral(",1000000000,") + (petit ? QStringLiteral("1") : QStringLiteral("0"));
}
inline QString RxBinStop()
{
    return QStringLiteral("AT+RXBINSTOP\r");
}
} // namespace DeviceCmd
