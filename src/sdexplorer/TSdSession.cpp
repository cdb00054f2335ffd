/*
 * Turns every line or packet from the link into download, listing or player-reply handling.
 * Received is the entry point: it tries a "+FREAD:" header while idle, feeds packets to the
 * download, shows the text, runs the end step, then looks for listing lines. Three timers share
 * the main thread: FListTmo ends a silent listing, FStopGrace ends a stopped download the board no
 * longer feeds, and FProgressFrame coalesces progress updates. Read may plan a resume from a part
 * file and keep the fresh read as FRestartCommand. That command is sent if the board's header does
 * not match the resume.
 */
#include "sdexplorer/TSdSession.h"

#include "base/HostServices.h"
#include "base/Utils.h"
#include "player/DeviceCommands.h"
#include "sdexplorer/ISdLink.h"
#include "sdexplorer/ISdView.h"
#include "sdexplorer/TSdTree.h"

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
constexpr int ListTimeOutMs = 1000;
constexpr int StopGraceMs = 1500;
} // namespace

TSdSession::TSdSession(ISdLink& link) : FLink(link)
{
    FListTmo.setObjectName(u"ListTmo"_s);
    FListTmo.setSingleShot(true);
    FListTmo.setInterval(ListTimeOutMs);
    FListTmo.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    // ListingStep restarts this on every listing line, so it fires only after a full second
    // without one.
    QObject::connect(&FListTmo, &QTimer::timeout, &FListTmo, [this] {
        FListTmo.stop();
        EndListing();
    });
    FStopGrace.setSingleShot(true);
    FStopGrace.setInterval(StopGraceMs);
    QObject::connect(&FStopGrace, &QTimer::timeout, &FStopGrace, [this] {
        // This acts only while the stopped download still waits for data; data that arrived
        // earlier has already ended it through Received.
        if (FDownload.Receiving() && FDownload.Finished())
            EndStep();
    });
    FProgressFrame.setSingleShot(true);
    FProgressFrame.setInterval(ProgressFrameMs);
    QObject::connect(&FProgressFrame, &QTimer::timeout, &FProgressFrame, [this] {
        // The held-back count is shown and one more frame runs. With nothing pending the chain
        // stops, so the next packet shows at once.
        if (FProgressPending && FDownload.Receiving()) {
            ShowProgress();
            FProgressFrame.start();
        }
        FProgressPending = false;
    });
}

TSdSession::~TSdSession()
{
    FDownload.Abandon();
}

// --- the reply handler's share ---------------------------------------------------

TSdSession::TReply TSdSession::Received(const QByteArray& data, QString& S,
                                        const std::function<void(const QString&)>& show)
{
    // D is a copy because DataStep cuts it down to the file's bytes, while the listing check still
    // needs the packet as received.
    QByteArray D = data;
    S = FromWire(D);
    // A header counts only while idle. One that HeaderStep does not take (NoTarget, Refused,
    // Failed) falls through and is shown as an ordinary line.
    if (!FDownload.Receiving() && S.contains(u"+FREAD:"_s) && HeaderStep(S))
        return TReply::Taken;
    if (FDownload.Receiving())
        DataStep(D);
    // This is recomputed after DataStep, so the shown text is the file's share of the packet
    // without the reply bytes handed on.
    S = FromWire(D);
    if (show)
        show(FDownload.NonText() ? TSdDownload::BinText(D) : S);
    // It runs after the show, so the packet reaches the terminal before the end messages.
    EndStep();
    S = RemoveWhiteSpace(S);
    return ListingStep(S, data) ? TReply::Listing : TReply::Other;
}

bool TSdSession::HeaderStep(const QString& S)
{
    // The folder is copied at each header, so a changed folder applies to the next download, never
    // to a running one.
    FDownload.ReceiveFolder = FReceiveFolder;
    const TSdDownload::THeader result = FDownload.Header(S);
    bool stop = false;
    if (result == TSdDownload::THeader::BadSize) {
        Busy(false);
        if (FView)
            FView->HideProgress();
        stop = true;
    } else {
        if (FView)
            FView->ShowDownloadProgress(0);
        // Every header except BadSize first shows its size text; the cases below may overwrite it.
        Status(FDownload.SizeText());
        switch (result) {
        case TSdDownload::THeader::Started:
            FLink.SetRxBin(true);
            Status(u"RX: "_s + ByteSizeText(quint64(FDownload.Expected())));
            // A header that starts a download leaves nothing to retry.
            FRestartCommand.clear();
            FRateClock.start();
            FProgressPending = false;
            FProgressFrame.stop();
            stop = true;
            break;
        case TSdDownload::THeader::Restart:
            StatusBoth(FDownload.Message());
            // When the board is already sending the mismatched transfer, raw mode keeps its bytes
            // counted and dropped, and EndStep sends the restart once it ends. Otherwise the
            // restart can go out now.
            if (FDownload.Receiving()) {
                // The read from the start goes out once this transfer has ended.
                FLink.SetRxBin(true);
                FLink.Send(DeviceCmd::RxBinStop());
            } else if (!FRestartCommand.isEmpty()) {
                // std::exchange empties the command as it is sent, so it goes out once.
                FLink.Send(std::exchange(FRestartCommand, QString()));
            }
            stop = true;
            break;
        case TSdDownload::THeader::Refused:
        case TSdDownload::THeader::Failed:
            // The board would send the whole file as lines: ask it to stop.
            StatusBoth(FDownload.Message());
            if (FView)
                FView->HideProgress();
            Busy(false);
            FLink.Send(DeviceCmd::RxBinStop());
            break;
        default:
            break;
        }
    }
    if (OnHeader)
        OnHeader(result);
    return stop;
}

void TSdSession::DataStep(QByteArray& D)
{
    QByteArray after;
    FDownload.Data(D, after);
    // Every packet counts, but the display follows in frames: at 115200 baud
    // a packet comes every few milliseconds.
    if (FDownload.Discarding()) {
    } else if (FDownload.Finished() || !FProgressFrame.isActive()) {
        ShowProgress();
        FProgressPending = false;
        FProgressFrame.start();
    } else {
        FProgressPending = true;
    }
    // Raw mode ends with the file's last byte, so the replies after it are read as lines again.
    if (FDownload.Finished()) {
        FLink.SetRxBin(false);
        if (!FDownload.Message().isEmpty())
            Status(FDownload.Message());
        if (FDownload.Failed() && FView)
            FView->ShowStatus(FDownload.Message());
    }
    // The reply bytes are queued rather than handled here, so they pass through the reply handler
    // after this packet is done.
    for (const QByteArray& line : TSdDownload::ReplyLines(after))
        FLink.HandOn(line);
}

void TSdSession::EndStep()
{
    // This is called after every line and acts only once the download is finished.
    if (!FDownload.Finished())
        return;
    FStopGrace.stop();
    // These are taken before End(), so they describe the transfer that is ending.
    const bool discarded = FDownload.Discarding();
    const bool wasReceiving = FDownload.Receiving() && !discarded;
    if (wasReceiving && FProgressPending)
        ShowProgress(); // the final count of a frame a stop cut short
    FProgressFrame.stop();
    FProgressPending = false;
    const bool complete = FDownload.End();
    if (FView)
        FView->HideProgress();
    Busy(false);
    FLink.SetRxBin(false);
    if (wasReceiving && !FDownload.Message().isEmpty())
        StatusBoth(FDownload.Message());
    if (complete && FView)
        FView->ShowReceived(FDownload.FilePath());
    if (wasReceiving && OnDownloadEnd)
        OnDownloadEnd(complete);
    // A discarded resume is followed by the read from the start, which the board can answer now
    // that the dropped transfer is over.
    if (discarded && !FRestartCommand.isEmpty())
        FLink.Send(std::exchange(FRestartCommand, QString()));
    // Only a complete file is opened.
    if (complete && FOpenAfterRead)
        OpenPath(FDownload.FilePath());
}

bool TSdSession::ListingStep(const QString& S, const QByteArray& received)
{
    const QString trimmed = S.trimmed();
    // Repeated "+LIST:" lines keep listing mode on without restarting the time cap.
    if (trimmed == u"+LIST:"_s) {
        FListReading = true;
        Busy(true);
        // The time cap counts from the first "+LIST:" of a listing, not the last.
        if (!FListing.Running())
            FListing.Start();
        StatusBoth(u"reading DIR list, wait..."_s);
    }
    // A missing card is reported whether or not a listing is running.
    if (trimmed == u"+LIST_ERR:"_s) {
        Status(u"SD card missing"_s);
        if (FView)
            FView->CardMissing();
    }
    // Outside a listing, lines are left to the player replies.
    if (!FListReading)
        return false;
    CollectStep(S, received);
    // Each listing line re-arms the one-second time-out, so a listing that sends no end line is
    // ended by silence.
    FListTmo.start();
    return true;
}

void TSdSession::CollectStep(const QString& S, const QByteArray& received)
{
    if (!FView) {
        // Nothing to collect without a view: end at the listing's last line,
        // or when it runs over its time.
        if (TSdListing::IsListEnd(received)) {
            EndListing();
        } else if (FListing.TimeUp()) {
            EndListing();
            Status(FListing.TimeUpText());
        }
        return;
    }
    const TSdListing::TLine line = FListing.Collect(S, received);
    if (line != TSdListing::TLine::End && line != TSdListing::TLine::CutOff)
        return;
    // Listing mode ends before the tree is built. Clearing afterwards lets the next listing start
    // empty, while the cut-off text stays for the status.
    EndListing();
    TSdTree tree;
    tree.Build(FListing.pending);
    FListing.Clear();
    const bool complete = line == TSdListing::TLine::End;
    FView->ShowTree(tree, complete);
    StatusBoth(complete ? u"done"_s : FListing.CutOffText());
}

void TSdSession::EndListing()
{
    FListing.Stop();
    FListReading = false;
    Busy(false);
}

void TSdSession::CommandSent(const QString& command)
{
    FDownload.CommandSent(command);
    // A stop sent while receiving starts the grace timer, in case no more data comes to end the
    // download.
    if (FDownload.Finished() && FDownload.Receiving())
        FStopGrace.start();
}

void TSdSession::LinkDown()
{
    // Whatever arrives after a reconnection is not the file's data.
    if (FDownload.Receiving()) {
        FDownload.RequestStop();
        EndStep();
    }
}

void TSdSession::Abandon()
{
    FStopGrace.stop();
    FDownload.Abandon();
}

// --- what the explorer asks ---------------------------------------------------------

void TSdSession::Attach(ISdView* view)
{
    FView = view;
    // A newly attached view starts with no pending entries.
    FListing.Clear();
}

void TSdSession::RequestListing()
{
    FLink.Send(DeviceCmd::Stop());
    FLink.Send(DeviceCmd::List());
}

void TSdSession::RefreshListing()
{
    FLink.Send(DeviceCmd::PlayOff());
    FLink.Send(DeviceCmd::Dir());
}

QString TSdSession::Play(const QString& cardPath, int volume)
{
    // Example: "/MUSIC/A.MP3" gives folder "/MUSIC" and file "A.MP3". "/A.MP3" (slash at 0) and
    // "A.MP3" (no slash, -1) give an empty folder and the name after the slash.
    const qsizetype slash = cardPath.lastIndexOf(u'/');
    const QString folder = slash > 0 ? cardPath.left(slash) : QString();
    const QString file = cardPath.mid(slash + 1);
    QString error;
    const QString command = DeviceCmd::Play(volume, folder, file, error);
    if (command.isEmpty())
        return error;
    FLink.Send(command);
    return {};
}

QString TSdSession::ReadCommand(const QString& cardPath, bool petit, QString& error, qint64 offset)
{
    // Only the upper-case .TXT and .CSV endings match.
    const bool text = cardPath.endsWith(u".TXT"_s) || cardPath.endsWith(u".CSV"_s);
    return DeviceCmd::FileRead(cardPath, petit && text, error, offset);
}

QString TSdSession::Read(const QString& cardPath, bool petit, qint64 listedSize)
{
    QString error;
    const QString fresh = ReadCommand(cardPath, petit, error);
    if (fresh.isEmpty())
        return error;
    QString command = fresh;
    // A new read drops any restart left over from an earlier one.
    FRestartCommand.clear();
    const QString name = TSdDownload::FileNameFromCommand(fresh);
    if (listedSize > 0 && !FDownload.Receiving() && TSdDownload::SafeFileName(name) &&
        !FReceiveFolder.trimmed().isEmpty()) {
        const qint64 have = TSdDownload::ResumableLength(
            TSdDownload::JoinPath(FReceiveFolder, name) + TSdDownload::PartSuffix());
        // Example: the card lists 10000 bytes and the part holds 4000, so the read starts at 4000
        // and the header must announce 6000. A part of 0, of 10000 or more, or unusable (-1) is
        // read afresh.
        if (have > 0 && have < listedSize) {
            command = ReadCommand(cardPath, petit, error, have);
            FDownload.PlanResume(name, have, listedSize);
            FRestartCommand = fresh;
        }
    }
    FLink.Send(command);
    return {};
}

void TSdSession::StopPlaying()
{
    FLink.Send(DeviceCmd::PlayOff());
}

void TSdSession::StopReceiving()
{
    FLink.Send(DeviceCmd::RxBinStop());
}

bool TSdSession::Connected() const
{
    return FLink.Connected();
}

bool TSdSession::RxBin() const
{
    return FLink.RxBin();
}

// --- reporting ----------------------------------------------------------------------

TSdSession::TProgress TSdSession::Progress() const
{
    TProgress p;
    p.fileBytes = FDownload.FileBytes();
    // A negative expected size is clamped, leaving the total at the resumed bytes.
    p.totalBytes = FDownload.ResumedFrom() + std::max<qint64>(0, FDownload.Expected());
    p.percent = FDownload.Percent();
    const qint64 ms = FRateClock.isValid() ? FRateClock.elapsed() : 0;
    // Too early a rate swings with every packet.
    if (ms >= 500 && FDownload.ReceivedCount() > 0) {
        // The rate uses only this transfer's bytes, since the resumed part was not timed. Example:
        // 46080 bytes in 4000 ms give 11520 B/s, and 196000 bytes left round to 17 s.
        p.bytesPerSecond = double(FDownload.ReceivedCount()) * 1000.0 / double(ms);
        const qint64 left = std::max<qint64>(0, p.totalBytes - p.fileBytes);
        p.secondsLeft = std::llround(double(left) / p.bytesPerSecond);
    }
    return p;
}

QString TSdSession::ProgressText() const
{
    const TProgress p = Progress();
    QString text = FDownload.FileName() + u" ("_s + ByteSizeText(quint64(p.fileBytes)) + u")"_s;
    text += u"  "_s + QString::number(p.percent) + u" %"_s;
    // -1 marks unknown, so the rate and time left appear only after 500 ms and the first byte.
    if (p.bytesPerSecond >= 0)
        text += u"  "_s + ByteSizeText(quint64(p.bytesPerSecond)).trimmed() + u"/s"_s;
    // Example: 75 seconds show as "1:15 left".
    if (p.secondsLeft >= 0)
        text += u"  "_s + QString::number(p.secondsLeft / 60) + u':' +
                QString::number(p.secondsLeft % 60).rightJustified(2, u'0') + u" left"_s;
    return text;
}

void TSdSession::ShowProgress()
{
    const QString received = ByteSizeText(quint64(FDownload.FileBytes()));
    const QString progress = ProgressText();
    if (OnProgress)
        OnProgress(received, progress);
    if (FView) {
        FView->ShowStatus(progress);
        FView->ShowDownloadProgress(FDownload.Percent());
    }
}

void TSdSession::Status(const QString& text)
{
    if (OnStatus)
        OnStatus(text);
}

void TSdSession::StatusBoth(const QString& text)
{
    // This goes both to the main status event and to the view's own status.
    Status(text);
    if (FView)
        FView->ShowStatus(text);
}

void TSdSession::Busy(bool busy)
{
    if (OnBusy)
        OnBusy(busy);
}
