#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

// Appends the terminal's lines to a file of the day in a folder:
// "terminal-2026-12-13.log", one line per logged line:
// "03:01:32.123 > AT+PLON" for a sent command, "<" for a received line.
// Line ends inside a line are written as \r and \n so a line stays one line.
class TTerminalLogFile
{
public:
    explicit TTerminalLogFile(QString folder);

    // False when the file cannot be written; the reason is in ErrorText().
    bool Write(const QDateTime& when, bool sent, const QString& text);
    void Close();

    QString Folder() const { return FFolder; }
    QString FilePathFor(const QDate& day) const;
    QString ErrorText() const { return FError; }

    static QString TimeText(const QDateTime& when);

private:
    QString FFolder;
    QFile FFile;
    QDate FDay;
    QString FError;
};
