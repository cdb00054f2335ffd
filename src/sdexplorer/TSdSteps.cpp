/*
 * Connects the SD explorer's download and listing state to the main window. The constructor
 * installs callbacks on the form and the port, and the main window's reply handler then calls the
 * step methods for each received line. A download begins in HeaderStep, takes packets through
 * DataStep and is wound up by EndStep, which acts only once the download reports finished. A
 * single-shot grace timer runs EndStep when a stop was sent but no more data comes. Listing lines
 * are collected in ListingStep and become a TSdTree shown in the explorer window. That window is
 * created on demand by OpenFileList and its pointer is cleared when it is destroyed, so each use
 * tests FFileList.
 */
#include "sdexplorer/TSdSteps.h"

#include "app/TForm1.h"
#include "base/HostServices.h"
#include "base/Utils.h"
#include "sdexplorer/TSdTree.h"
#include "sdexplorer/TfrmFileList.h"
#include "serial/TRvComPort.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
constexpr int StopGraceMs = 1500;
}

TSdSteps::TSdSteps(TForm1& form) : FForm(form)
{
    // Every command the form sends passes through here. When the download is finished but still
    // receiving, as after a stop request, the grace timer starts so EndStep runs even if the board
    // sends nothing more.
    FForm.SentCommandStep = [this](const QString& cmd) {
        FDownload.CommandSent(cmd);
        if (FDownload.Finished() && FDownload.Receiving())
            FStopGrace.start();
    };
    if (FForm.ListTmo)
        QObject::connect(FForm.ListTmo, &QTimer::timeout, &FForm, [this] { ListTimeOut(); });
    // A link that goes down ends a running download: whatever arrives after a
    // reconnection is not the file's data.
    if (FForm.RvComPort1) {
        // The earlier handler is kept and called first, so installing this one does not take the
        // event away from its previous subscriber.
        auto previous = FForm.RvComPort1->OnDisconnected;
        FForm.RvComPort1->OnDisconnected = [this, previous](QObject* sender) {
            if (previous)
                previous(sender);
            if (FDownload.Receiving()) {
                // The stop is requested before EndStep is called, because EndStep does nothing
                // unless the download reports finished.
                FDownload.RequestStop();
                EndStep();
            }
        };
    }
    FStopGrace.setSingleShot(true);
    FStopGrace.setInterval(StopGraceMs);
    // Fires once, StopGraceMs (1500 ms) after the latest command, and ends the download only if it
    // is still finished and receiving at that moment.
    QObject::connect(&FStopGrace, &QTimer::timeout, &FForm, [this] {
        if (FDownload.Receiving() && FDownload.Finished())
            EndStep();
    });
}

TSdSteps::~TSdSteps()
{
    // These callbacks capture this, so they are cleared first and the form cannot call into a
    // destroyed object.
    FForm.SentCommandStep = nullptr;
    FForm.FileListLinkText = nullptr;
    FForm.CloseFileList = nullptr;
    // Deleting the window emits destroyed at once, and the handler from OpenFileList then resets
    // FFileList and the form's pointers while this object is still alive.
    delete FFileList;
    FDownload.Abandon();
}

void TSdSteps::SetPanels(const QString& text)
{
    FForm.SetPanelText(1, text);
    if (FFileList)
        FFileList->SetPanelText(1, text);
}

// True means the line is consumed: a bad size, or a binary receive that has started. For a refused
// or failed header a stop is sent and false lets the line be shown.
bool TSdSteps::HeaderStep(const QByteArray& D, const QString& S)
{
    Q_UNUSED(D);
    // The folder is read from the form at each header, so a changed setting applies from the next
    // download on.
    FDownload.ReceiveFolder = FForm.RxBinFolder;
    const TSdDownload::THeader result = FDownload.Header(S);
    // For a bad size only the cursor and the progress are reset; the status panel keeps its text.
    if (result == TSdDownload::THeader::BadSize) {
        TForm1::SetBusyCursor(false);
        if (FFileList)
            FFileList->HideProgress();
        return true;
    }
    if (FFileList)
        FFileList->ShowDownloadProgress(0);
    FForm.SetPanelText(1, FDownload.SizeText());
    switch (result) {
    case TSdDownload::THeader::Started:
        // The port stays in binary receive mode until DataStep or EndStep turns it off.
        FForm.RvComPort1->SetRxBIN(true);
        // This replaces the SizeText panel text set just above with the expected size.
        FForm.SetPanelText(1, u"RX: "_s + ByteSizeText(quint64(FDownload.Expected())));
        return true;
    case TSdDownload::THeader::Refused:
    case TSdDownload::THeader::Failed:
        // The board would send the whole file as lines: ask it to stop.
        SetPanels(FDownload.Message());
        if (FFileList)
            FFileList->HideProgress();
        TForm1::SetBusyCursor(false);
        FForm.RvComPort1->SendString(u"AT+RXBINSTOP\r"_s);
        return false;
    default:
        return false;
    }
}

bool TSdSteps::DownloadRunning() const
{
    return FDownload.Receiving();
}

void TSdSteps::DataStep(QByteArray& D)
{
    QByteArray after;
    // Bytes that Data leaves in after are split into reply lines further down and handed on to the
    // port's line handler.
    FDownload.Data(D, after);
    const QString T = ByteSizeText(quint64(FDownload.ReceivedCount()));
    if (FForm.lbBinRxBytes)
        FForm.lbBinRxBytes->setText(T);
    const QString progress = FDownload.FileName() + u" ("_s + T + u")"_s;
    FForm.SetPanelText(2, progress);
    if (FFileList) {
        FFileList->SetPanelText(1, progress);
        FFileList->ShowDownloadProgress(FDownload.Percent());
    }
    // At the finish only binary mode is left here; the cursor, the progress bar and opening the
    // file wait for EndStep.
    if (FDownload.Finished()) {
        FForm.RvComPort1->SetRxBIN(false);
        if (!FDownload.Message().isEmpty())
            FForm.SetPanelText(1, FDownload.Message());
        // The main panel shows any message, the explorer's panel only a failure's.
        if (FDownload.Failed() && FFileList)
            FFileList->SetPanelText(1, FDownload.Message());
    }
    if (!after.isEmpty())
        HandOnLines(after);
}

void TSdSteps::HandOnLines(const QByteArray& bytes)
{
    // After this handler returns, ahead of anything the link reads next.
    QPointer<TRvComPort> port = FForm.RvComPort1;
    // Each line is queued to the form's event loop in order. The QPointer makes a queued call do
    // nothing if the port is gone by the time it runs.
    for (const QByteArray& line : TSdDownload::ReplyLines(bytes)) {
        QMetaObject::invokeMethod(
            &FForm,
            [port, line] {
                if (port && port->OnRxString)
                    port->OnRxString(port, line);
            },
            Qt::QueuedConnection);
    }
}

QString TSdSteps::TerminalText(const QString& S) const
{
    // A download flagged as non-text shows its bytes as BinText; other lines pass through
    // unchanged.
    return FDownload.NonText() ? TSdDownload::BinText(ToWire(S)) : S;
}

void TSdSteps::EndStep()
{
    // EndStep is called for every received line, so this early return makes it a no-op until a
    // download has finished.
    if (!FDownload.Finished())
        return;
    FStopGrace.stop();
    // Read before End(), which changes the download's state.
    const bool wasReceiving = FDownload.Receiving();
    const bool complete = FDownload.End();
    if (FFileList)
        FFileList->HideProgress();
    TForm1::SetBusyCursor(false);
    FForm.RvComPort1->SetRxBIN(false);
    // The message is shown only when a receive actually ended here.
    if (wasReceiving && !FDownload.Message().isEmpty())
        SetPanels(FDownload.Message());
    // Only a complete file is opened.
    if (complete && FForm.OpenAfterRead)
        OpenPath(FDownload.FilePath());
}

void TSdSteps::ListStarted()
{
    // The time cap counts from the first "+LIST:" of a listing, not the last.
    if (!FListing.Running())
        FListing.Start();
    if (FFileList)
        FFileList->SetPanelText(1, u"reading DIR list, wait..."_s);
}

void TSdSteps::ListError()
{
    if (FFileList && FFileList->isVisible())
        FFileList->close();
}

void TSdSteps::ListingStep(const QString& S)
{
    if (!FFileList) {
        // Nothing to collect without the explorer: end at the listing's last
        // line, or when it runs over its time.
        if (TSdListing::IsListEnd(FForm.RxData)) {
            EndListing();
        } else if (FListing.TimeUp()) {
            EndListing();
            FForm.SetPanelText(1, FListing.TimeUpText());
        }
        return;
    }
    // Collect classifies the line; only End and CutOff finish the listing, and any other line
    // keeps collecting.
    const TSdListing::TLine line = FListing.Collect(S, FForm.RxData);
    if (line != TSdListing::TLine::End && line != TSdListing::TLine::CutOff)
        return;
    EndListing();
    TSdTree tree;
    // The tree is built from the pending entries before Clear discards them.
    tree.Build(FListing.pending);
    FListing.Clear();
    FFileList->ShowTree(tree);
    SetPanels(line == TSdListing::TLine::End ? u"done"_s : FListing.CutOffText());
}

void TSdSteps::EndListing()
{
    FListing.Stop();
    FForm.ListReading = false;
    TForm1::SetBusyCursor(false);
}

void TSdSteps::ListTimeOut()
{
    // The timer is stopped first so the time-out ends the listing only once.
    FForm.ListTmo->stop();
    EndListing();
}

void TSdSteps::StopReceiving()
{
    // Only the stop is sent; the download ends in EndStep once data or the grace timer shows it
    // finished.
    FForm.RvComPort1->SendString(u"AT+RXBINSTOP\r"_s);
}

void TSdSteps::CloseDownloadFile()
{
    FStopGrace.stop();
    FDownload.Abandon();
}

void TSdSteps::OpenFileList()
{
    // Nothing opens while the link is down.
    if (!FForm.RvComPort1->Connected())
        return;
    // An open window is brought back from minimized and to the front; no new listing is requested.
    if (FFileList) {
        FFileList->show();
        FFileList->setWindowState(FFileList->windowState() & ~Qt::WindowMinimized);
        FFileList->raise();
        FFileList->activateWindow();
        return;
    }
    auto* list = new TfrmFileList(FForm, *this);
    FFileList = list;
    FForm.FileList = list;
    FListing.Clear();
    FForm.FileListLinkText = [this](const QString& text) {
        if (FFileList)
            FFileList->SetPanelText(0, text);
    };
    FForm.CloseFileList = [this] {
        if (FFileList)
            FFileList->close();
    };
    // The form is the context object, so this connection ends with the form.
    QObject::connect(list, &QObject::destroyed, &FForm, [this] {
        FFileList = nullptr;
        FForm.FileList = nullptr;
        FForm.FileListLinkText = nullptr;
        FForm.CloseFileList = nullptr;
        FListing.Clear();
    });
    list->show();
    // The listing's replies then come back through ListStarted and ListingStep.
    FForm.RvComPort1->SendString(u"AT+PLOFF"_s);
    FForm.RvComPort1->SendString(u"AT+DIR= "_s);
    list->ShowListingProgress();
    // Panel 0 starts with the link state; FileListLinkText keeps it current from here on.
    list->SetPanelText(0, FForm.RvComPort1->Connected() ? u"connected"_s : u"disconnected"_s);
}
