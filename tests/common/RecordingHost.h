#pragma once

#include "base/HostServices.h"

#include <QStringList>

// Host services for tests: boxes are answered at once and recorded, as are the
// paths the program asks to open or explore.
class RecordingHost : public IHostServices
{
public:
    QStringList boxes;
    QStringList captions;
    QStringList opened;
    QStringList explored;
    QStringList restarts;  // program, then its arguments, joined by blanks
    int answer = MB::IdOk; // the button every box is answered with
    QString folderAnswer;  // what the folder picker returns

    int showMessageBox(const QString& text, const QString& caption, int) override
    {
        boxes << text;
        captions << caption;
        return answer;
    }
    QString browseForFolder(const QString&, const QString&, bool) override { return folderAnswer; }
    bool openPath(const QString& path) override
    {
        opened << path;
        return true;
    }
    bool exploreFolder(const QString& path) override
    {
        explored << path;
        return true;
    }
    bool restartProgram(const QString& program, const QStringList& arguments) override
    {
        restarts << (QStringList{program} + arguments).join(u' ');
        return true;
    }
};
