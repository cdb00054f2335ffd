#pragma once

#include <QString>
#include <QStringList>

// The commands typed by hand, newest last, kept in a file so they survive the
// program. Up and Down walk through them like a shell's history; the text
// being typed before the walk began comes back after the newest.
class TCommandHistory
{
public:
    static constexpr int DefaultLimit = 50;

    // An empty path keeps the history in memory only.
    explicit TCommandHistory(QString filePath, int limit = DefaultLimit);

    // Adds a command (an immediate repeat, a blank one or one with a line end
    // is not kept), saves the file and ends any walk.
    void Add(const QString& command);
    // The next older command; `typed` is the box's text when a walk starts.
    // Returns `typed` unchanged when there is nothing older.
    QString Older(const QString& typed);
    // The next newer command, or the text typed before the walk.
    QString Newer(const QString& typed);

    QStringList Entries() const { return FEntries; }
    QString FilePath() const { return FPath; }
    // False when the last save could not be written.
    bool Saved() const { return FSaved; }

private:
    void Load();
    void Save();

    QString FPath;
    int FLimit;
    QStringList FEntries;
    qsizetype FPos = -1; // index while walking, -1 when not
    QString FDraft;
    bool FSaved = true;
};
