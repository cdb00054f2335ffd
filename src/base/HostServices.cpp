/*
 * Every desktop request (message boxes, the folder picker, opening or exploring paths, restarting)
 * goes through one process-wide IHostServices held in a function-local static, which starts out as
 * the console implementation. SetHost swaps that object and hands back the old one, and the free
 * functions at the end simply forward to Host(). The console version writes each box to stderr and
 * answers with its negative or only button, cancels the picker, and passes opening and exploring
 * to xdg-open.
 */
#include "base/HostServices.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace {
// A function-local static, so the default object is built on first use, whichever function reaches
// it first.
std::unique_ptr<IHostServices>& current()
{
    static std::unique_ptr<IHostServices> host = std::make_unique<TConsoleHostServices>();
    return host;
}

QUrl toUrl(const QString& pathOrUrl)
{
    QUrl url(pathOrUrl);
    // A one-letter scheme, as in "C:/x", and a plain path with no scheme both fall through to a
    // local file URL built from the absolute path.
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath());
}
} // namespace

int TConsoleHostServices::showMessageBox(const QString& text, const QString& caption, int flags)
{
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
    // Only the low four bits choose the buttons, so the icon bits are ignored: YesNo |
    // IconQuestion is 0x24, which masks to 0x4 and answers IdNo.
    switch (flags & 0xF) {
    case MB::YesNo:
    case MB::YesNoCancel:
        return MB::IdNo;
    case MB::OkCancel:
        return MB::IdCancel;
    default:
        return MB::IdOk;
    }
}

QString TConsoleHostServices::browseForFolder(const QString&, const QString&, bool)
{
    return QString();
}

// The desktop's opener, so a program without Qt Gui can still open things.
bool TConsoleHostServices::openPath(const QString& pathOrUrl)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {toUrl(pathOrUrl).toString()});
}

bool TConsoleHostServices::exploreFolder(const QString& path)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"),
                                   {QUrl::fromLocalFile(path).toString()});
}

bool TConsoleHostServices::restartProgram(const QString& program, const QStringList& arguments)
{
    // When the new process cannot start, this one keeps running and the caller learns of it
    // through false.
    if (!QProcess::startDetached(program, arguments))
        return false;
    // Queued, so the caller finishes its step before the windows close.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    return true;
}

IHostServices& Host()
{
    return *current();
}

std::unique_ptr<IHostServices> SetHost(std::unique_ptr<IHostServices> host)
{
    std::unique_ptr<IHostServices> previous = std::move(current());
    // A null argument puts a console implementation back, so Host() always has an object to
    // dereference.
    current() = host ? std::move(host) : std::make_unique<TConsoleHostServices>();
    return previous;
}

int ShowMessageBox(const QString& text, const QString& caption, int flags)
{
    return Host().showMessageBox(text, caption, flags);
}

QString BrowseForFolder(const QString& title, const QString& startFolder, bool allowNewFolders)
{
    return Host().browseForFolder(title, startFolder, allowNewFolders);
}

bool ExploreFolder(const QString& path)
{
    return Host().exploreFolder(path);
}

bool OpenPath(const QString& pathOrUrl)
{
    return Host().openPath(pathOrUrl);
}

bool RestartProgram(const QString& program, const QStringList& arguments)
{
    return Host().restartProgram(program, arguments);
}
