/*
 * Implements the ls and get commands for the board's SD card. LinkRun owns the TRvComPort at
 * 115200 baud and a local event loop, and ends with the code passed to Finish, or with
 * Exit::Silent after 5 s without data. A TSdSession sits between the port (through TSdPortLink)
 * and an attached ISdView; feedSession routes every sent command and received chunk into it. ls
 * attaches a ListPrinter that prints the tree and finishes the run. get reads the file directly,
 * or first lists the card through ResumeReader when a part file exists, and it finishes from the
 * session's OnHeader, OnDownloadEnd or silence callbacks.
 */
#include "base/TRvRegStore.h"
#include "base/Utils.h"
#include "cli/CliArgs.h"
#include "cli/CliCommand.h"
#include "cli/CliProgress.h"
#include "sdexplorer/ISdView.h"
#include "sdexplorer/TSdPortLink.h"
#include "sdexplorer/TSdSession.h"
#include "sdexplorer/TSdTree.h"
#include "serial/TRvComPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
namespace Exit {
// The card reported missing.
constexpr int NoCard = 3;
// No data within SilenceMs.
constexpr int Silent = 4;
// A cut-off listing, a missing file or a failed transfer.
constexpr int Failed = 5;
} // namespace Exit

// The silence timer restarts on connect, at Run and on every received chunk, so this is the
// longest gap allowed between chunks.
constexpr int SilenceMs = 5000;

// One run on the board's link: opens the port, runs `onConnected` once
// the link is up, hands every received line or packet to `onData`, and ends
// with the code given to Finish(), or Exit::Silent after 5 s without data.
class LinkRun
{
public:
    // The port callbacks are wired once here; callers set OnConnected, OnData and OnSilence before
    // Run.
    explicit LinkRun(const QString& port)
    {
        FPort.SetComPort(port);
        FPort.SetBaudRate(u"115200"_s);
        FPort.SetEnableCheckTimer(false);
        FSilence.setSingleShot(true);
        FSilence.setInterval(SilenceMs);
        // OnSilence runs first so the caller can print and clean up; Finish then ends the run with
        // Exit::Silent unless a code was already set.
        QObject::connect(&FSilence, &QTimer::timeout, [this] {
            if (OnSilence)
                OnSilence();
            Finish(Exit::Silent);
        });
        FPort.OnConnected = [this](QObject*) {
            FSeenConnect = true;
            FSilence.start();
            if (OnConnected)
                OnConnected();
        };
        FPort.OnComError = [this](QObject*, int, const QString& desc) {
            // Only errors before the first connect end the run (PortFailed); later errors are left
            // to the silence timer.
            if (!FSeenConnect) {
                Err(u"port "_s + FPort.ComPort() + u": "_s + desc.trimmed());
                Finish(CliExit::PortFailed);
            }
        };
        FPort.OnRxString = [this](QObject*, const QByteArray& data) {
            // Each chunk restarts the silence timer, so only a full 5 s gap counts as silence.
            FSilence.start();
            if (OnData)
                OnData(data);
        };
    }

    int Run()
    {
        // An empty port fails with Usage before anything is opened.
        if (FPort.ComPort().isEmpty()) {
            Err(u"no port: give --port"_s);
            return CliExit::Usage;
        }
        FPort.SetActive(true);
        FPort.SetConnected(true);
        FSilence.start();
        // Finish may already have been called while connecting, and a quit() before exec() would
        // not end the loop, so the loop is skipped in that case.
        if (!FDone)
            FLoop.exec();
        // Handlers are cleared before disconnecting, so nothing that arrives during shutdown
        // reaches the session or a finished run.
        FPort.OnRxString = nullptr;
        FPort.OnSendStr = nullptr;
        FPort.OnComError = nullptr;
        FPort.SetConnected(false);
        FPort.StopWorker(3000);
        return FCode;
    }

    void Finish(int code)
    {
        // The first code wins; a later call is ignored, e.g. a session callback that comes after
        // the silence timeout.
        if (FDone)
            return;
        FDone = true;
        FCode = code;
        FSilence.stop();
        FLoop.quit();
    }

    TRvComPort& Port() { return FPort; }

    std::function<void()> OnConnected;
    std::function<void(const QByteArray&)> OnData;
    std::function<void()> OnSilence;

private:
    TRvComPort FPort;
    QEventLoop FLoop;
    QTimer FSilence;
    bool FDone = false;
    bool FSeenConnect = false;
    int FCode = CliExit::Ok;
};

// The listing as lines "PATH<TAB>SIZE", in the explorer's tree order, each
// PATH as 'get' takes it; or as a JSON array of {"path", "size"}.
class ListPrinter : public ISdView
{
public:
    ListPrinter(LinkRun& run, TSdSession& sd, bool json) : FRun(run), FSd(sd), FJson(json) {}

    void ShowStatus(const QString&) override {}
    void ShowDownloadProgress(int) override {}
    void HideProgress() override {}
    // Files inside folders are printed before the root files, and each path has its backslashes
    // turned into slashes, e.g. "\MUSIC\A.WAV" becomes "/MUSIC/A.WAV"; the JSON array is written
    // once, after the walk.
    void ShowTree(const TSdTree& tree, bool complete) override
    {
        QJsonArray list;
        auto show = [&](const TSdTree::File& file) {
            QString path = file.path;
            path.replace(u'\\', u'/');
            if (FJson)
                list.append(QJsonObject{{u"path"_s, path}, {u"size"_s, file.size}});
            else
                Out(Printable(path) + u'\t' + QString::number(file.size));
        };
        for (const TSdTree::Folder& folder : tree.folders)
            for (const TSdTree::File& file : folder.files)
                show(file);
        for (const TSdTree::File& file : tree.rootFiles)
            show(file);
        // A cut-off listing still prints what came; the exit code tells.
        if (FJson)
            OutJson(QJsonDocument(list));
        if (!complete) {
            Err(FSd.Listing().CutOffText());
            FRun.Finish(Exit::Failed);
            return;
        }
        FRun.Finish(CliExit::Ok);
    }
    void CardMissing() override
    {
        Err(u"SD card missing"_s);
        FRun.Finish(Exit::NoCard);
    }

private:
    LinkRun& FRun;
    TSdSession& FSd;
    bool FJson;
};

// Finds a file's listed size, so that its part file can be resumed, and
// then reads it.
class ResumeReader : public ISdView
{
public:
    ResumeReader(LinkRun& run, TSdSession& sd, QString path, bool petit)
        : FRun(run), FSd(sd), FPath(std::move(path)), FPetit(petit)
    {}

    void ShowStatus(const QString&) override {}
    void ShowDownloadProgress(int) override {}
    void HideProgress() override {}
    // Matches FPath case-insensitively against the listed paths; the last match gives the size, or
    // -1 when none matches.
    void ShowTree(const TSdTree& tree, bool) override
    {
        qint64 size = -1;
        auto match = [&](const TSdTree::File& file) {
            if (file.path.compare(FPath, Qt::CaseInsensitive) == 0)
                size = file.size;
        };
        for (const TSdTree::Folder& folder : tree.folders)
            std::for_each(folder.files.begin(), folder.files.end(), match);
        std::for_each(tree.rootFiles.begin(), tree.rootFiles.end(), match);
        // Detached before Read, so any later tree from the session no longer comes here.
        FSd.Attach(nullptr);
        FSd.Read(FPath, FPetit, size);
    }
    void CardMissing() override
    {
        Err(u"SD card missing"_s);
        FRun.Finish(Exit::NoCard);
    }

private:
    LinkRun& FRun;
    TSdSession& FSd;
    QString FPath;
    bool FPetit;
};

// Every line and every accepted command goes through the card session, as in
// the window.
void feedSession(LinkRun& run, TSdSession& sd)
{
    // Commands the port sends and data it receives both go to the session, which keeps the
    // session's view of the exchange consistent.
    run.Port().OnSendStr = [&sd](QObject*, const QString& sent) { sd.CommandSent(sent); };
    run.OnData = [&sd](const QByteArray& data) {
        // S is handed to Received and its value is not used here.
        QString S;
        sd.Received(data, S);
    };
}

int runLs(CliContext& ctx)
{
    CliArgs args(u"ls"_s, u"[--json]"_s,
                 u"Lists the SD card's files, one a line: the path as 'get' takes it, a tab, "
                 u"the size in bytes."_s);
    args.UsesPort();
    args.AddJson();
    args.AddExit(Exit::NoCard, u"no SD card in the board"_s);
    args.AddExit(Exit::Silent, u"the board stopped answering"_s);
    args.AddExit(Exit::Failed, u"the listing was cut off (what came is printed)"_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    if (const auto code = args.NeedPositional(0))
        return *code;
    LinkRun run(ctx.port);
    TSdPortLink link(run.Port());
    // The order matters: the session wraps the port link, the printer is attached before the
    // hooks, and the listing request waits for OnConnected.
    TSdSession sd(link);
    ListPrinter printer(run, sd, args.IsSet(u"json"_s));
    sd.Attach(&printer);
    feedSession(run, sd);
    run.OnConnected = [&sd] { sd.RequestListing(); };
    run.OnSilence = [] { Err(u"the board stopped answering"_s); };
    const int code = run.Run();
    // printer is declared after sd and so is destroyed first; detaching keeps sd from holding a
    // pointer to it.
    sd.Attach(nullptr);
    return code;
}

QString defaultReceiveFolder()
{
    // Falls back to the home folder when there is no Documents path.
    QString docs = KnownFolderPath(KnownFolder::Documents);
    if (docs.isEmpty())
        docs = QDir::homePath();
    QString folder = QDir::cleanPath(docs) + u"/QLS-WAV/bin_folder/"_s;
    // A stored rxbinfolder value replaces the built-in default; the result is trimmed.
    folder = TRvRegStore(TRvRegStore::ProgramName()).ReadRegINI(u"rxbinfolder"_s, folder).trimmed();
    return folder;
}

int runGet(CliContext& ctx)
{
    CliArgs args(u"get"_s, u"PATH [-o DIR] [--petit] [--progress]"_s,
                 u"Downloads a file of the SD card and prints where it was saved."_s);
    args.UsesPort();
    args.Add(QCommandLineOption(u"o"_s,
                                u"The folder to save in (default: the receive folder of "
                                u"qls-wav)."_s,
                                u"DIR"_s));
    args.Add(QCommandLineOption(u"petit"_s, u"Read a .TXT or .CSV file in petit mode."_s));
    args.Add(QCommandLineOption(u"progress"_s,
                                u"Show progress lines even when stderr is no terminal."_s));
    args.AddPositional(u"PATH"_s, u"/NAME or /FOLDER/NAME, as 'ls' prints it."_s);
    args.AddExit(Exit::Silent, u"the board stopped sending or did not answer"_s);
    args.AddExit(Exit::Failed, u"no such file, or the transfer failed"_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    if (const auto code = args.NeedPositional(1))
        return *code;
    QString path = args.Positional().first();
    QString folder = args.Value(u"o"_s);
    const bool petit = args.IsSet(u"petit"_s);
    if (path.isEmpty())
        return args.Fail(u"no path"_s);
    // "A.WAV" becomes "/A.WAV", the form that 'ls' prints.
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    // Refused before the port opens: the board sees nothing of it.
    QString refused;
    if (TSdSession::ReadCommand(path, petit, refused).isEmpty()) {
        Err(refused);
        return CliExit::Usage;
    }
    if (folder.isEmpty()) {
        // Only the default folder is created; a folder given with -o must already exist, or the
        // command exits with Usage below.
        folder = defaultReceiveFolder();
        QDir().mkpath(folder);
    }
    if (!QFileInfo(folder).isDir()) {
        Err(u"Bad folder! "_s + folder);
        return CliExit::Usage;
    }

    LinkRun run(ctx.port);
    TSdPortLink link(run.Port());
    TSdSession sd(link);
    sd.SetReceiveFolder(folder);
    feedSession(run, sd);
    CliProgress progress(CliProgress::ModeFor(stderr, args.IsSet(u"progress"_s)));
    // A part file left by an earlier run is resumed: the listing gives the size.
    QString unused;
    // The local file name comes from the same read command the board will get, so the part file
    // looked up is the one that this read would write.
    const QString name =
        TSdDownload::FileNameFromCommand(TSdSession::ReadCommand(path, petit, unused));
    // A part file with positive length makes the run list the card first, because ResumeReader
    // needs the file's listed size.
    const bool resumable = TSdDownload::ResumableLength(TSdDownload::JoinPath(folder, name) +
                                                        TSdDownload::PartSuffix()) > 0;
    ResumeReader reader(run, sd, path, petit);
    // Runs once the port is up: it either requests the listing through ResumeReader, which then
    // calls Read with the size, or reads at once.
    run.OnConnected = [&] {
        if (resumable) {
            sd.Attach(&reader);
            sd.RequestListing();
        } else {
            sd.Read(path, petit);
        }
    };
    // Started and Restart return without finishing; every other result ends the run with
    // Exit::Failed.
    sd.OnHeader = [&](TSdDownload::THeader result) {
        const TSdDownload& download = sd.Download();
        switch (result) {
        case TSdDownload::THeader::Started:
            if (download.ResumedFrom() > 0)
                Err(u"resuming from "_s + QString::number(download.ResumedFrom()) + u" bytes"_s);
            Err(u"RX: "_s + ByteSizeText(quint64(download.Expected())).trimmed());
            progress.Start(download.Expected());
            return;
        case TSdDownload::THeader::Restart: // the session reads the file again
            Err(Printable(download.Message()));
            return;
        case TSdDownload::THeader::BadSize:
            Err(u"no such file on the card (size "_s + Printable(download.SizeText()) + u")"_s);
            // The receive is stopped before the run ends, since the header showed that no such
            // file exists.
            sd.StopReceiving();
            break;
        case TSdDownload::THeader::NoTarget:
            Err(u"no file name in "_s + path);
            sd.StopReceiving();
            break;
        // Here the session has already asked the board to stop, so only the message is printed.
        default: // the session has asked the board to stop
            Err(Printable(download.Message()));
            break;
        }
        run.Finish(Exit::Failed);
    };
    sd.OnProgress = [&](const QString&, const QString&) {
        // Progress goes through CliProgress, whose mode was chosen from stderr and --progress.
        progress.Update(sd.Download().Percent(), sd.Download().ReceivedCount());
    };
    sd.OnDownloadEnd = [&](bool complete) {
        progress.Break();
        // The message always goes to stderr; stdout gets the saved path only on success.
        Err(Printable(sd.Download().Message()));
        if (complete)
            Out(Printable(sd.Download().FilePath()));
        run.Finish(complete ? CliExit::Ok : Exit::Failed);
    };
    run.OnSilence = [&] {
        progress.Break();
        // A transfer that stalls midway is abandoned and kept as a part file that a later get can
        // resume; Run then returns Exit::Silent.
        if (sd.Download().Receiving()) {
            sd.StopReceiving();
            sd.Abandon();
            Err(u"the board stopped sending: incomplete, kept as "_s +
                Printable(sd.Download().PartPath()));
        } else {
            Err(u"the board did not answer"_s);
        }
    };
    const int code = run.Run();
    // reader is destroyed before sd, so sd is detached first in case it was still attached to
    // reader.
    sd.Attach(nullptr);
    return code;
}

const CliCommand ls("ls", "ls [--json]                list the SD card's files", runLs);
// Registers get with the help text that CliCommand shows in its command list.
const CliCommand get("get",
                     "get PATH [-o DIR] [--petit] [--progress]\n"
                     "                             download a file from the SD card (PATH as "
                     "/NAME or /FOLDER/NAME)",
                     runGet);
} // namespace
