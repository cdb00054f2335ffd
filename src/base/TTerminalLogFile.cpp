#include "base/TTerminalLogFile.h"

#include <QDir>

using namespace Qt::StringLiterals;

TTerminalLogFile::TTerminalLogFile(QString folder) : FFolder(std::move(folder)) {}

QString TTerminalLogFile::FilePathFor(const QDate& day) const
{
    return FFolder + u"/terminal-"_s + day.toString(u"yyyy-MM-dd"_s) + u".log"_s;
}

QString TTerminalLogFile::TimeText(const QDateTime& when)
{
    return when.toString(u"HH:mm:ss.zzz"_s);
}

bool TTerminalLogFile::Write(const QDateTime& when, bool sent, const QString& text)
{
    const QDate day = when.date();
    if (!FFile.isOpen() || day != FDay) {
        FFile.close();
        FDay = day;
        QDir().mkpath(FFolder);
        FFile.setFileName(FilePathFor(day));
        // Unbuffered: each line reaches the file as it is logged.
        if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            FError = FFile.fileName() + u": "_s + FFile.errorString();
            return false;
        }
        FError.clear();
    }
    QString escaped = text;
    escaped.replace(u'\r', u"\\r"_s).replace(u'\n', u"\\n"_s);
    const QString line = TimeText(when) + (sent ? u" > "_s : u" < "_s) + escaped + u'\n';
    if (FFile.write(line.toUtf8()) < 0) {
        FError = FFile.fileName() + u": "_s + FFile.errorString();
        return false;
    }
    return true;
}

void TTerminalLogFile::Close()
{
    FFile.close();
}
