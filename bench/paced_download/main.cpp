// The real main window (offscreen unless a display is chosen) downloads a
// 300 kB file through the SD explorer from the virtual board paced at 115200
// baud; what counts is the program's CPU time per MB received.
#include "app/TForm1.h"
#include "gui/TTerminalLog.h"
#include "gui/TfrmFileList.h"
#include "sdexplorer/TSdSession.h"
#include "serial/TRvComPort.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {
// 300,000 bytes are written to the card file, and the downloaded copy is compared with them byte
// for byte.
constexpr int Size = 300000;

// The sum of user and system CPU time for this process, taken from getrusage.
double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Sleeps in the event loop between checks: a busy wait would be counted as
// the program's CPU time.
bool wait(int ms, const std::function<bool()>& until)
{
    // With WaitForMoreEvents, processEvents sleeps until some event arrives. The 100 ms timer
    // makes sure one arrives at least that often, so the deadline and the predicate keep being
    // rechecked.
    QDeadlineTimer d(ms);
    QTimer tick;
    tick.start(100);
    while (!d.hasExpired() && !until())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Returns the predicate's final value, so a time-out gives false.
    return until();
}

// Walks every item of the tree and compares its PathRole data with `path`. It returns nullptr when
// no item matches.
QTreeWidgetItem* findFile(QTreeWidget* tree, const QString& path)
{
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it)
        if ((*it)->data(0, TfrmFileList::PathRole).toString() == path)
            return *it;
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    // The run's settings stay out of the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(u"config"_s)));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);

    const QString card = dir.filePath(u"card"_s);
    QDir().mkpath(card + u"/MUSIC"_s);
    // The i / 251 term shifts the pattern, so the data does not repeat every 256 bytes. For
    // example, i = 251 gives (7781 + 1) % 256 = 102.
    QByteArray bytes(Size, '\0');
    for (int i = 0; i < Size; ++i)
        bytes[i] = char((i * 31 + i / 251) % 256);
    {
        QFile f(card + u"/MUSIC/SONG.WAV"_s);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != Size)
            return 1;
    }
    const QString rx = dir.filePath(u"rx"_s);
    QDir().mkpath(rx);

    QProcess board;
    // The board writes its port name as its first output line, which is read below.
    board.start(QStringLiteral(QLSWAV_BOARD), {u"--card"_s, card, u"--baud"_s, u"115200"_s});
    if (!board.waitForStarted(5000)) {
        out << "cannot start the virtual board" << Qt::endl;
        return 1;
    }
    // Each wait is up to 5 s for more output, until a whole line is available.
    while (!board.canReadLine() && board.waitForReadyRead(5000)) {
    }
    const QString port = QString::fromLocal8Bit(board.readLine().trimmed());

    int code = 0;
    {
        TForm1::Options o;
        o.port = port;
        TForm1 form(o);
        // The downloaded file is expected at rx/SONG.WAV.
        form.SdSession().SetReceiveFolder(rx);
        form.show();
        form.ConnectSelectedPort();
        if (!wait(5000, [&] { return form.Link().Connected(); })) {
            out << "cannot open " << port << Qt::endl;
            return 1;
        }
        form.OpenFileList();
        TfrmFileList* list = form.FileList();
        const QString path = u"/MUSIC/SONG.WAV"_s;
        // Opening lists the card twice; the download goes after both.
        TTerminalLog* terminal = form.findChild<TTerminalLog*>(u"Terminal"_s);
        // findFile also has to succeed, so the song must already be in the tree before the item is
        // selected below.
        if (!terminal || !wait(15000, [&] {
                return !form.SdSession().ListReading() && findFile(list->tv1, path) &&
                       terminal->toPlainText().count(u"+DIR_LIST_END:"_s) == 2;
            })) {
            out << "no listing" << Qt::endl;
            return 1;
        }
        form.SdSession().SetOpenAfterRead(false);
        list->tv1->setCurrentItem(findFile(list->tv1, path));

        const QString target = rx + u"/SONG.WAV"_s;
        QElapsedTimer clock;
        // The CPU snapshot is taken just before the download starts, so the listing work is not
        // counted.
        const double cpu0 = cpuSeconds();
        clock.start();
        list->DownloadSelected();
        // The download counts as finished once receiving has stopped and the target file exists.
        const bool done = wait(120000, [&] {
            return !form.SdSession().Download().Receiving() && QFile::exists(target);
        });
        const double cpu = cpuSeconds() - cpu0;
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        form.Link().SetConnected(false);
        form.Link().StopWorker(3000);

        QFile f(target);
        // The whole file must equal the generated bytes, not just match in size.
        if (!done || !f.open(QIODevice::ReadOnly) || f.readAll() != bytes) {
            out << "download incomplete or wrong" << Qt::endl;
            code = 1;
        } else {
            // The divisor is Size / 1e6 = 0.3 MB. For example, 0.15 s of CPU gives 0.500.
            out << "RESULT cpu_s_per_mb=" << QString::number(cpu / (Size / 1e6), 'f', 3)
                << " wall_s=" << QString::number(wall, 'f', 2) << Qt::endl;
        }
    }
    board.terminate();
    board.waitForFinished(3000);
    return code;
}
