/*
 * Typed commands are kept in a list that is mirrored to a UTF-8 file, one command per line. Load
 * runs once from the constructor, and Add saves the file after each command it accepts. Older and
 * Newer share FPos and FDraft to walk the list, and Add ends any walk.
 */
#include "base/TCommandHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

TCommandHistory::TCommandHistory(QString filePath, int limit)
    : FPath(std::move(filePath)), FLimit(std::max(1, limit))
{
    Load();
}

void TCommandHistory::Load()
{
    if (FPath.isEmpty())
        return;
    QFile f(FPath);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // A file written by hand may be long: only its last lines count.
    const QList<QByteArray> lines = f.read(1 << 20).split('\n');
    for (const QByteArray& line : lines) {
        QByteArray text = line;
        if (text.endsWith('\r'))
            text.chop(1);
        if (!text.trimmed().isEmpty())
            FEntries << QString::fromUtf8(text);
    }
    if (FEntries.size() > FLimit)
        FEntries = FEntries.mid(FEntries.size() - FLimit);
}

void TCommandHistory::Save()
{
    if (FPath.isEmpty())
        return;
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    // Written whole and renamed into place: a crash leaves the old history.
    QSaveFile f(FPath);
    FSaved = f.open(QIODevice::WriteOnly) && f.write(FEntries.join(u'\n').toUtf8() + '\n') >= 0 &&
             f.commit();
}

void TCommandHistory::Add(const QString& command)
{
    FPos = -1;
    FDraft.clear();
    if (command.trimmed().isEmpty() || command.contains(u'\n') || command.contains(u'\r'))
        return;
    if (!FEntries.isEmpty() && FEntries.last() == command)
        return;
    FEntries << command;
    while (FEntries.size() > FLimit)
        FEntries.removeFirst();
    Save();
}

QString TCommandHistory::Older(const QString& typed)
{
    if (FEntries.isEmpty())
        return typed;
    if (FPos < 0) {
        FDraft = typed;
        // The walk starts one past the newest entry, so the first step lands on the last one: with
        // three entries FPos goes from 3 to 2. At index 0 it stays on the oldest.
        FPos = FEntries.size();
    }
    if (FPos > 0)
        --FPos;
    return FEntries.at(FPos);
}

QString TCommandHistory::Newer(const QString& typed)
{
    if (FPos < 0)
        return typed;
    // Stepping past the newest entry ends the walk and gives back the text that was being typed.
    if (++FPos >= FEntries.size()) {
        FPos = -1;
        return FDraft;
    }
    return FEntries.at(FPos);
}
