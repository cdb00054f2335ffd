#pragma once

#include "sdexplorer/ISdExplorerSession.h"
#include "sdexplorer/TSdDownload.h"
#include "sdexplorer/TSdListing.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <functional>

class ISdLink;
class ISdView;

// A session with the board's SD card: the listing and its flag, the running
// download, the receive folder and whether a complete file is opened. The
// main window's reply handler and the command line feed it every line or
// packet the link delivers; it answers through the link, its view and its
// events. Plain class on the main thread, no widgets; nothing throws.
class TSdSession : public ISdExplorerSession
{
public:
    // How the reply handler goes on after a line.
    enum class TReply
    {
        Taken,   // a download header: not shown, nothing more to do
        Listing, // shown, and part of a listing: no player reply to look for
        Other    // shown; the player replies may match
    };

    explicit TSdSession(ISdLink& link);
    ~TSdSession() override;
    TSdSession(const TSdSession&) = delete;
    TSdSession& operator=(const TSdSession&) = delete;

    // One line or packet as the link delivered it. `show` receives the text
    // the terminal shows for it, before the download's end step; S becomes the
    // line without white space, for the player replies.
    TReply Received(const QByteArray& data, QString& S,
                    const std::function<void(const QString& shown)>& show = {});
    // Every command the link accepted, whoever sent it.
    void CommandSent(const QString& command);
    // The link went down: a running download ends, kept as a part file.
    void LinkDown();
    // The program closes: an open download file is closed as it is.
    void Abandon();

    // The read command for a card path from byte `offset`; PetitFS mode only
    // for text and CSV files. Empty, with `error` saying why, when the path
    // cannot be sent.
    static QString ReadCommand(const QString& cardPath, bool petit, QString& error,
                               qint64 offset = 0);

    // Where the running download stands.
    struct TProgress
    {
        qint64 fileBytes = 0;  // held so far, a resumed part's included
        qint64 totalBytes = 0; // the whole file (a PetitFS end byte included)
        int percent = 0;
        double bytesPerSecond = -1; // -1 until measured
        qint64 secondsLeft = -1;    // -1 until known
    };
    TProgress Progress() const;
    // "NAME (size)  42 %  11.25 KB/s  0:17 left", as far as known.
    QString ProgressText() const;
    // At most this often the progress events and the view are updated.
    static constexpr int ProgressFrameMs = 40;

    // ISdExplorerSession
    void Attach(ISdView* view) override;
    void RequestListing() override;
    void RefreshListing() override;
    QString Play(const QString& cardPath, int volume) override;
    QString Read(const QString& cardPath, bool petit, qint64 listedSize = -1) override;
    void StopPlaying() override;
    void StopReceiving() override;
    bool Connected() const override;
    bool RxBin() const override;
    QString ReceiveFolder() const override { return FReceiveFolder; }
    bool OpenAfterRead() const override { return FOpenAfterRead; }
    void SetOpenAfterRead(bool on) override { FOpenAfterRead = on; }

    void SetReceiveFolder(const QString& folder) { FReceiveFolder = folder; }
    // From a "+LIST:" line until the listing ends or its time-out runs out.
    bool ListReading() const { return FListReading; }
    const QTimer& ListTimeOut() const { return FListTmo; }
    const TSdDownload& Download() const { return FDownload; }
    TSdListing& Listing() { return FListing; }

    // The main status text (the main window's panel 1).
    std::function<void(const QString& text)> OnStatus;
    // Progress of the file: its size text and ProgressText(); coalesced to one
    // call a frame, and one more with the final count.
    std::function<void(const QString& received, const QString& progress)> OnProgress;
    std::function<void(bool busy)> OnBusy;
    // A "+FREAD:" header handled while no download ran.
    std::function<void(TSdDownload::THeader result)> OnHeader;
    // A download ended (complete under its name, or kept as a part file).
    std::function<void(bool complete)> OnDownloadEnd;

private:
    bool HeaderStep(const QString& S);
    void DataStep(QByteArray& D);
    void EndStep();
    bool ListingStep(const QString& S, const QByteArray& received);
    void CollectStep(const QString& S, const QByteArray& received);
    void EndListing();
    void Status(const QString& text);
    void StatusBoth(const QString& text);
    void Busy(bool busy);
    void ShowProgress();

    ISdLink& FLink;
    ISdView* FView = nullptr;
    TSdDownload FDownload;
    TSdListing FListing;
    QString FReceiveFolder;
    bool FOpenAfterRead = false;
    bool FListReading = false;
    // A listing that breaks off ends after this long without a line.
    QTimer FListTmo;
    // A stop takes effect on the next data; a board that has gone silent sends
    // none, so the end step then runs after this grace time.
    QTimer FStopGrace;
    QTimer FProgressFrame;
    bool FProgressPending = false;
    QElapsedTimer FRateClock;
    // The read from the start, sent when a resume does not match.
    QString FRestartCommand;
};
