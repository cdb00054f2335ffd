/*
 * Runs the firmware page: a serial upload of an image through the board's bootloader and, when
 * that fails in ways that suggest no working bootloader, an avrdude run through a chosen hardware
 * programmer followed by a fresh serial upload. The constructor connects the USB detector, the
 * FT232R component, the bootloader worker and the avrdude runner to private handlers through
 * callbacks, so each run moves forward as those components raise events. SerialPath takes the main
 * window's link down and starts UploadBIN. RvBootload1Status and RvBootload1ActionEnd send some
 * failures to HardwarePath, and a successful avrdude end in RvAvrDude1ActionEnd starts SerialPath
 * again with the log kept. FHoldLink and the bootloader's Busy state gate GiveLinkBack, which
 * restarts the main window's connect timer only when the link is down and nothing holds the port.
 */
#include "gui/TfrmFirmwareUpload.h"

#include "base/HostServices.h"
#include "base/Utils.h"
#include "bootload/TBlsTarget.h"
#include "bootload/TRvBootload.h"
#include "bootload/TUploadEstimate.h"
#include "devices/TRvFT232a.h"
#include "devices/TRvUsbDetector.h"
#include "firmware/TWorkFolder.h"
#include "gui/IMainWindowLink.h"
#include "programmer/TAvrDudeCommandLines.h"
#include "serial/TRvComPort.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {
// Caption of every error message box on this page.
const QString kErrorCaption = u" BŁĄD !"_s;
// Item names looked up in mxStorage1: the carried firmware sent by the serial path, and the
// bootloader hex written to the work folder for avrdude.
const QString kFirmwareName = u"QLS-WAV.bin"_s;
const QString kBootloaderName = u"Bootloader.hex"_s;

// Progress bar chunk colours, one per stage: layout and the hardware question, preparing a serial
// upload, the serial transfer, and the avrdude run.
const QColor kLayoutBlue(0xB0, 0xD8, 0xFF);
const QColor kPrepareBlue(0x00, 0x00, 0xFF);
const QColor kTransferGreen(0xC1, 0xFF, 0x84);
const QColor kAvrDudePink(0xFF, 0x80, 0xFF);

void SetBusyCursor(bool busy)
{
    // At most one wait cursor is pushed, however many times busy is set.
    if (busy) {
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        // Clearing pops every override, so busy calls from both paths need no matching count of
        // clears.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

QLabel* NamedLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// The upload worker's failure to open its port: the board may have no working
// firmware on that line, so the hardware path is offered. ENXIO is 6.
bool PortCannotOpen(int code)
{
    // Only these two codes count; the bootloader's own negative codes are judged separately in
    // RvBootload1Status.
    return code == ENXIO || code == ENOENT;
}
} // namespace

// The controls are built first because the handlers wired below write into them; every component
// gets this widget as its Qt parent and is deleted with it.
TfrmFirmwareUpload::TfrmFirmwareUpload(IMainWindowLink& main, QWidget* parent,
                                       const Options& options)
    : QWidget(parent), FMain(main)
{
    setObjectName(u"frmFirmwareUpload"_s);
    BuildLayout();

    // Without a library in the options, the component's own default is used.
    RvFT232a = options.ftdiLibrary ? new TRvFT232a(options.ftdiLibrary, this) : new TRvFT232a(this);
    RvFT232a->setObjectName(u"RvFT232a"_s);
    RvFT232a->OnDetectUSB = [this](TRvFT232a*, bool, TFTVorinDefListFlags& list, int& count,
                                   QString&, const QString&) {
        QStringList ports;
        // The loop also stops at kFtMaxChips, so a larger count reads no further into list; only
        // the chips' port names go on to RvFT232aDetectUSB.
        for (int i = 0; i < count && i < kFtMaxChips; ++i)
            ports << list.at(static_cast<size_t>(i)).ComPort;
        RvFT232aDetectUSB(ports);
    };
    RvUsbDetector1 = new TRvUsbDetector(this, options.deviceSource);
    RvUsbDetector1->setObjectName(u"RvUsbDetector1"_s);
    RvUsbDetector1->OnUsbDetect = [this](QObject*, const QString& name, const QString& vid,
                                         const QString& pid, int inout) {
        RvUsbDetector1UsbDetect(name, vid, pid, inout);
    };
    // Device changes tell the FT232R component where to look.
    RvUsbDetector1->OnPortArrived = [this](const QString& port) { RvFT232a->PortArrived(port); };
    RvUsbDetector1->OnUsbNodesChanged = [this] { RvFT232a->NodesChanged(); };

    RvBootload1 = new TRvBootload(this);
    RvBootload1->setObjectName(u"RvBootload1"_s);
    // SerialPath sets this again, along with every other serial setting, before each upload.
    RvBootload1->SoftRSTCommand = u"AT+RST?"_s;
    RvBootload1->OnUploadStart = [this](int size) { RvBootload1UploadStart(size); };
    RvBootload1->OnUploadProgress = [this](const QString& t, int p) {
        RvBootload1UploadProgress(t, p);
    };
    RvBootload1->OnUploadOK = [this] { RvBootload1UploadOK(); };
    RvBootload1->OnInfoBLS = [this](const TBLSINFO& i, TMBaction a, bool& stop) {
        RvBootload1InfoBLS(i, a, stop);
    };
    RvBootload1->OnStatus = [this](const QString& d, int c) { RvBootload1Status(d, c); };
    RvBootload1->OnActionEnd = [this](TMBaction a, int s) { RvBootload1ActionEnd(a, s); };

    RvAvrDude1 = new TRvAvrDude(this);
    RvAvrDude1->setObjectName(u"RvAvrDude1"_s);
    RvAvrDude1->OnConsole = [this](const QString& t) { RvAvrDude1Console(t); };
    RvAvrDude1->OnProgress = [this](int p) { RvAvrDude1Progress(p); };
    RvAvrDude1->OnActionEnd = [this](TADaction a, int s) { RvAvrDude1ActionEnd(a, s); };
    RvAvrDude1->OnNeedFT232RESET = [this] { RvAvrDude1NeedFT232RESET(); };

    // The tool is unpacked now; a failure shows when a hardware run fails.
    avrdude_path = TWorkFolder::Path();
    // With no work folder avrdude is not unpacked, and HardwarePath later stops with the folder's
    // error text.
    if (!avrdude_path.isEmpty())
        TWorkFolder::CarriedAvrDude();
    ShowVersion();
    RvBootload1->SetOwnerHeader(u"!,*,&,128,0x7C00,"_s);
    // Chips already attached are listed now; later ones after device changes.
    RvFT232a->SetActive(true);
    RvFT232a->DetectFT232();
    // A USBasp attached before the start is listed now.
    RvUsbDetector1->CheckUSBasp();
}

TfrmFirmwareUpload::~TfrmFirmwareUpload()
{
    // A run ending now must not reach a half-destroyed page.
    RvBootload1->OnActionEnd = nullptr;
    RvBootload1->OnStatus = nullptr;
    RvAvrDude1->OnActionEnd = nullptr;
    // Pops any wait cursor a run still left in place.
    SetBusyCursor(false);
}

// --- layout -------------------------------------------------------------------

void TfrmFirmwareUpload::BuildLayout()
{
    // Top to bottom: version row, programmer row with UPLOAD and the file chooser, image label,
    // bar, status line, log, and the details toggle above the hidden avrdude output.
    auto* v = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    Label1 = NamedLabel(u"Label1"_s, u"FIRMWARE: "_s, this);
    // One bold copy of the label font serves the caption, the version and UPLOAD.
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label2 = NamedLabel(u"Label2"_s, u"ver: "_s, this);
    lbver = NamedLabel(u"lbver"_s, u"x.x"_s, this);
    lbver->setFont(bold);
    top->addWidget(Label1);
    top->addWidget(Label2);
    top->addWidget(lbver);
    top->addStretch(1);
    Label18 = NamedLabel(u"Label18"_s, u"prog cnt:"_s, this);
    lbProgCNT = NamedLabel(u"lbProgCNT"_s, u"0"_s, this);
    top->addWidget(Label18);
    top->addWidget(lbProgCNT);
    v->addLayout(top);

    auto* row = new QHBoxLayout;
    ComboBox3 = new QComboBox(this);
    ComboBox3->setObjectName(u"ComboBox3"_s);
    // Not editable: HardwarePath takes the current text as the programmer entry, so only entries
    // from FProgrammers can be chosen.
    ComboBox3->setEditable(false);
    ComboBox3->setMaxVisibleItems(15);
    ComboBox3->setMinimumWidth(160);
    ComboBox3->setToolTip(u"Hardware programmer for writing the bootloader"_s);
    btnUpload = new QPushButton(u"UPLOAD"_s, this);
    btnUpload->setObjectName(u"btnUpload"_s);
    btnUpload->setFont(bold);
    btnUpload->setMinimumWidth(110);
    btnChooseImage = new QPushButton(u"..."_s, this);
    btnChooseImage->setObjectName(u"btnChooseImage"_s);
    btnChooseImage->setFixedWidth(32);
    btnChooseImage->setToolTip(u"Upload a .hex or .bin file of your own instead of the carried "
                               u"firmware (cancel: back to the carried one)"_s);
    row->addWidget(ComboBox3, 1);
    row->addWidget(btnUpload);
    row->addWidget(btnChooseImage);
    v->addLayout(row);

    lbImage = NamedLabel(u"lbImage"_s, QString(), this);
    lbImage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(lbImage);

    pbarUpload = new QProgressBar(this);
    pbarUpload->setObjectName(u"pbarUpload"_s);
    pbarUpload->setRange(0, 100);
    pbarUpload->setValue(0);
    v->addWidget(pbarUpload);
    SetBarColor(kLayoutBlue);

    lbUploadStat1 = NamedLabel(u"lbUploadStat1"_s, u"status"_s, this);
    lbUploadStat1->setAlignment(Qt::AlignHCenter);
    v->addWidget(lbUploadStat1);

    Memo3 = new QPlainTextEdit(this);
    Memo3->setObjectName(u"Memo3"_s);
    Memo3->setReadOnly(true);
    Memo3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log and the details pane get equal shares of spare height when both are visible.
    v->addWidget(Memo3, 2);

    btnDetails = new QToolButton(this);
    btnDetails->setObjectName(u"btnDetails"_s);
    btnDetails->setText(u"Details"_s);
    btnDetails->setCheckable(true);
    btnDetails->setAutoRaise(true);
    btnDetails->setToolTip(u"The programmer tool's output of the last hardware run"_s);
    v->addWidget(btnDetails, 0, Qt::AlignLeft);
    memoDetails = new QPlainTextEdit(this);
    memoDetails->setObjectName(u"memoDetails"_s);
    memoDetails->setReadOnly(true);
    memoDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoDetails->setFont(QFont(u"monospace"_s));
    memoDetails->hide();
    v->addWidget(memoDetails, 2);

    connect(btnUpload, &QPushButton::clicked, this, [this] { btnUploadClick(); });
    connect(btnChooseImage, &QPushButton::clicked, this, [this] {
        // The dialog opens in the chosen file's folder, or in its default when the carried image
        // is in use; a cancelled dialog returns an empty path, which SetImageFile takes as a
        // return to the carried image.
        const QString start =
            FImageFile.isEmpty() ? QString() : QFileInfo(FImageFile).absolutePath();
        SetImageFile(QFileDialog::getOpenFileName(this, u"Firmware image"_s, start,
                                                  u"Firmware images (*.hex *.bin)"_s));
    });
    // RvAvrDude1ActionEnd checks this button after a failed run, which opens the pane through this
    // connection.
    connect(btnDetails, &QToolButton::toggled, memoDetails, &QWidget::setVisible);
}

void TfrmFirmwareUpload::ShowVersion()
{
    // A missing item or stream passes an empty text to VersionText; the image label is reset too,
    // which is why SetImageFile calls this when a choice is cleared.
    TmxStoredItem* item = mxStorage1.ItemByName(kFirmwareName);
    auto stream = item ? item->GetAsStream() : nullptr;
    lbver->setText(
        TFirmwareImage::VersionText(stream ? TRvBootload::StreamToString(stream.get()) : ""));
    lbImage->setText(u"image: "_s + kFirmwareName + u" (carried)"_s);
}

bool TfrmFirmwareUpload::SetImageFile(const QString& path)
{
    if (path.isEmpty()) {
        FImageFile.clear();
        FImage.clear();
        ShowVersion();
        return true;
    }
    // For an extension KindOf refuses, only the error text is set and FromFile is never called.
    TFirmwareImage::Kind kind = TFirmwareImage::Kind::Bin;
    TFirmwareImage image;
    if (!TFirmwareImage::KindOf(path, kind))
        image.error = u"Only .hex and .bin files can be uploaded"_s;
    else
        image = TFirmwareImage::FromFile(path, kind);
    if (!image.ok) {
        ShowMessageBox(QFileInfo(path).fileName() + u": "_s + image.error, kErrorCaption,
                       MB::Ok | MB::IconError);
        return false;
    }
    // Path and bytes are replaced together; SerialPath sends FImage whenever it is not empty.
    FImageFile = path;
    FImage = image.bytes;
    lbImage->setText(u"image: "_s + QFileInfo(path).fileName() + u"  ver: "_s +
                     (image.version.isEmpty() ? u"-"_s : image.version));
    return true;
}

void TfrmFirmwareUpload::SetBarColor(const QColor& color)
{
    FBarColor = color;
    // Each colour replaces the whole stylesheet, so the text centring is set again every time.
    pbarUpload->setStyleSheet(u"QProgressBar { text-align: center; } "
                              u"QProgressBar::chunk { background-color: %1; }"_s.arg(color.name()));
}

void TfrmFirmwareUpload::SetBarBusy(bool busy)
{
    // A range of 0..0 is the endless, animated display.
    pbarUpload->setRange(0, busy ? 0 : 100);
    // The percentage text is hidden while the bar has no range to show it against.
    pbarUpload->setTextVisible(!busy);
}

void TfrmFirmwareUpload::Status(const QString& text)
{
    lbUploadStat1->setText(text);
}

void TfrmFirmwareUpload::Log(const QString& line)
{
    Memo3->appendPlainText(line);
    // Keeps the newest line in view even after the user has scrolled up.
    Memo3->verticalScrollBar()->setValue(Memo3->verticalScrollBar()->maximum());
}

void TfrmFirmwareUpload::EndRun()
{
    SetBusyCursor(false);
    btnUpload->setEnabled(true);
}

void TfrmFirmwareUpload::GiveLinkBack()
{
    // Not while the port is taken: by the bootloader worker, or by avrdude
    // through the FT232R.
    if (FHoldLink || RvBootload1->Busy())
        return;
    // A connected link is left alone; for one that is down, the timer does the reconnecting.
    if (!FMain.Link().Connected())
        FMain.StartConnectTimer();
}

// --- programmers --------------------------------------------------------------

void TfrmFirmwareUpload::ShowProgrammers()
{
    // Rebuilding resets the choice to the first entry, which is why the detector handlers call
    // this only when the entries changed.
    ComboBox3->clear();
    ComboBox3->addItems(FProgrammers.Entries());
    if (ComboBox3->count() > 0)
        ComboBox3->setCurrentIndex(0);
    lbProgCNT->setText(QString::number(FProgrammers.Count()));
    ComboBox3->update();
}

void TfrmFirmwareUpload::RvUsbDetector1UsbDetect(const QString& UsbName, const QString&,
                                                 const QString&, int inout)
{
    const QStringList before = FProgrammers.Entries();
    // A report that UsbReport turns down leaves the log, list and count untouched.
    if (!FProgrammers.UsbReport(UsbName, inout))
        return;
    Log(UsbName + (inout == 1 ? u" - connected"_s : u" - disconnected"_s));
    // Only a change is shown: the same USBasp again leaves the choice alone.
    if (FProgrammers.Entries() != before)
        ShowProgrammers();
    // The count is refreshed even when the entries did not change.
    lbProgCNT->setText(QString::number(FProgrammers.Count()));
    ComboBox3->update();
}

void TfrmFirmwareUpload::RvFT232aDetectUSB(const QStringList& chipPorts)
{
    const QStringList before = FProgrammers.Entries();
    // Each scan reports the full set of chip ports; the list is rebuilt only if the entries differ
    // afterwards.
    FProgrammers.FT232RReport(chipPorts);
    if (FProgrammers.Entries() != before)
        ShowProgrammers();
    ComboBox3->update();
    // Each scan also offers the link back, subject to GiveLinkBack's checks.
    GiveLinkBack();
}

// --- the serial path ----------------------------------------------------------

void TfrmFirmwareUpload::btnUploadClick()
{
    SerialPath();
}

void TfrmFirmwareUpload::SerialPath(bool keepLog)
{
    // Every bootloader setting is rewritten before each upload: the main window's port at 115200
    // baud, a reset through the soft reset command followed by CR, and no DTR or RTS pulse.
    const QString port = FMain.PortText();
    RvBootload1->ComPort = port;
    RvBootload1->Baudrate = u"115200"_s;
    RvBootload1->UseSoftRST = true;
    RvBootload1->SoftRSTCommand = u"AT+RST?"_s;
    RvBootload1->UseCRafterSoftRST = true;
    RvBootload1->HwRstDTR = false;
    RvBootload1->HwRstRTS = false;

    if (!keepLog)
        Memo3->clear();
    // Marks the run so later BLS info and status events are treated as part of an upload.
    FAction = _upload;
    SetBusyCursor(true);
    SetBarColor(kPrepareBlue);
    // The bar shows 10 in the prepare colour while the link goes down, then drops to 0 before the
    // transfer.
    pbarUpload->setValue(10);

    // A pending connect would take the port back from the bootloader worker.
    FMain.StopConnectTimer();
    TRvComPort& link = FMain.Link();
    link.SetConnected(false);
    // The worker ends within a few of its polls: waiting for exactly that,
    // instead of the setter's fixed pause, hands the port over sooner.
    link.StopWorker(3010);
    link.SetActive(false);
    Status(u"disconnecting COM"_s);
    Log(u"disconnecting serial port"_s);
    // Polls in 100 ms steps until the link reports inactive.
    while (link.Active())
        PumpDelay(100);
    Status(u"COM disconnected"_s);
    Log(u"Serial port disconnected"_s);
    Status(u"prepare upload"_s);
    Log(u"prepare upload "_s + port);

    btnUpload->setEnabled(false);
    pbarUpload->setValue(0);
    // Adds no second override, since SetBusyCursor pushes one only when none is present.
    SetBusyCursor(true);

    // A chosen file takes precedence; otherwise the carried image is read from storage, and a
    // missing item hands the worker an empty image.
    QByteArray image = FImage;
    if (image.isEmpty()) {
        TmxStoredItem* item = mxStorage1.ItemByName(kFirmwareName);
        auto stream = item ? item->GetAsStream() : nullptr;
        image = stream ? TRvBootload::StreamToString(stream.get()) : QByteArray();
    }
    RvBootload1->SetWsadBIN(image);
    RvBootload1->SetWsadHEX(QByteArray());
    RvBootload1->UploadBIN();
}

// --- bootloader events --------------------------------------------------------

void TfrmFirmwareUpload::RvBootload1UploadStart(int)
{
    Status(u"uploading..."_s);
    Log(u"uploading..."_s);
    SetBarColor(kTransferGreen);
}

void TfrmFirmwareUpload::RvBootload1UploadProgress(const QString& time, int progress)
{
    pbarUpload->setValue(progress);
    // TUploadEstimate turns the worker's elapsed time text into milliseconds and combines it with
    // the percentage for the status line.
    Status(TUploadEstimate::StatusText(TUploadEstimate::ElapsedMs(time), progress));
}

void TfrmFirmwareUpload::RvBootload1UploadOK()
{
    // On success the cursor and button are restored here; the success branch of
    // RvBootload1ActionEnd leaves them alone.
    SetBusyCursor(false);
    btnUpload->setEnabled(true);
}

void TfrmFirmwareUpload::RvBootload1InfoBLS(const TBLSINFO& info, TMBaction action, bool& stop)
{
    // Only a running upload checks the target; an expected chip, or any other action, lets the
    // worker go on.
    if (action != _upload || TBlsTarget::IsExpected(info))
        return;
    // Setting stop ends the worker's upload; a message box appears only when BadTargetText has a
    // text for the reported chip.
    stop = true;
    Log(u"uploading - stopped !"_s);
    if (const QString text = TBlsTarget::BadTargetText(info.Microcontroller); !text.isEmpty())
        ShowMessageBox(text, kErrorCaption, MB::Ok | MB::IconError);
}

void TfrmFirmwareUpload::RvBootload1Status(const QString& description, int code)
{
    // Code 0 reports nothing to act on.
    if (code == 0)
        return;
    if (code == -100 && description.contains(u"no response from BLS"_s))
        return; // the action end that follows offers the hardware path
    // A port that cannot be opened, or code -101, goes straight to the hardware path; -100 with
    // any other text only ends the run.
    if (PortCannotOpen(code) || code == -101)
        HardwarePath();
    // The hardware path may have started a run that holds the button and cursor.
    if (!RvAvrDude1->Running())
        EndRun();
    // Errors reach the log only while an upload is under way.
    if (FAction == _upload)
        Log(u"err#"_s + QString::number(code) + u" "_s + description);
    GiveLinkBack();
}

void TfrmFirmwareUpload::RvBootload1ActionEnd(TMBaction action, int status)
{
    // A failed bootloader check offers the hardware path and clears FAction; HardwarePath itself
    // ends the run if the user declines.
    if (action == _check_bls && status < 0) {
        SetBusyCursor(false);
        Status(u"BLS error"_s);
        Log(u"BLS error"_s);
        HardwarePath();
        FAction = _none;
    } else if (action == _upload && status == 0) {
        FAction = _none;
        Status(u"Upload OK"_s);
        Log(u"Upload OK"_s);
    } else if (action == _upload) {
        SetBusyCursor(false);
        FAction = _none;
        Status(u"Upload ERROR"_s);
        Log(u"Upload ERROR"_s);
        // A run that fails after its start leaves UPLOAD usable again.
        if (!RvAvrDude1->Running())
            btnUpload->setEnabled(true);
    }
    // Every end, handled or not, offers the link back.
    GiveLinkBack();
}

// --- the hardware path --------------------------------------------------------

void TfrmFirmwareUpload::StopHardwarePath(const QString& why)
{
    // Cleared first, so the GiveLinkBack call made by the calling handler is not blocked.
    FHoldLink = false;
    SetBarBusy(false);
    Status(why);
    Log(why);
    EndRun();
    ShowMessageBox(why, kErrorCaption, MB::Ok | MB::IconError);
}

void TfrmFirmwareUpload::HardwarePath()
{
    // An empty list or entry stops before the question is asked.
    if (ComboBox3->currentIndex() < 0 || ComboBox3->currentText().isEmpty()) {
        ShowMessageBox(u"No available VORIN programmer"_s, kErrorCaption, MB::Ok | MB::IconError);
        EndRun();
        return;
    }
    const QString entry = ComboBox3->currentText();
    Status(u"Prepare BLS HW"_s);
    Log(u"Prepare BLS HW "_s + entry);
    // Lets the status text paint before the modal question blocks.
    QCoreApplication::processEvents();
    SetBarColor(kLayoutBlue);
    SetBarBusy(true);

    const int answer =
        ShowMessageBox(u"Would you like upload BLS with hardware programmer, and set Fusebits ?"_s,
                       u"Question"_s, MB::YesNo | MB::IconQuestion);
    // Any answer but Yes ends the run and offers the link back.
    if (answer != MB::IdYes) {
        EndRun();
        Status(u"Upload HW - user abort"_s);
        Log(u"Upload HW - user abort"_s);
        GiveLinkBack();
        SetBarBusy(false);
        return;
    }
    SetBarBusy(false);
    Status(u"Upload BLS HW"_s);
    Log(u"Upload BLS HW "_s + entry);
    memoDetails->clear();

    TmxStoredItem* item = mxStorage1.ItemByName(kBootloaderName);
    const QString hexPath = avrdude_path + kBootloaderName;
    // The bootloader hex must be on disk for avrdude; the error shown comes from the work folder
    // first, else from the storage item.
    if (avrdude_path.isEmpty() || !item || !item->SaveToFile(hexPath)) {
        QString why;
        TWorkFolder::Path(&why);
        if (why.isEmpty() && item)
            why = item->LastError();
        StopHardwarePath(u"Cannot write the bootloader image to the work folder"_s +
                         (why.isEmpty() ? QString() : u": "_s + why));
        return;
    }
    // The entry and hex path become the flash, lock and fuse command lines; an entry the builder
    // refuses stops the run with its error.
    const TAvrDudeCommandLines lines(entry, ShortPathName(hexPath));
    if (!lines.Error.isEmpty()) {
        StopHardwarePath(lines.Error);
        return;
    }
    FRunEntry = entry;
    TRvComPort& link = FMain.Link();
    if (TAvrDudeCommandLines::IsFT232R(entry)) {
        // avrdude needs the chip for the whole run: nothing may reopen the link.
        FHoldLink = true;
        FMain.StopConnectTimer();
        link.SetActive(false);
        while (link.Active())
            PumpDelay(100);
    }
    RvAvrDude1->AvrDudePathName = ShortPathName(avrdude_path + u"avrdude"_s);
    RvAvrDude1->AvrDudeParams = lines.Flash;
    RvAvrDude1->AvrLockBits = lines.Lock;
    RvAvrDude1->AvrFuseBits = lines.Fuse;
    // The link is set inactive for every programmer; only the FT232R case also waits for it and
    // holds it.
    link.SetActive(false);
    SetBarColor(kAvrDudePink);
    pbarUpload->setValue(0);
    btnUpload->setEnabled(false);
    SetBusyCursor(true);
    // If the runner does not start, the hold is dropped and the run ends here; otherwise its
    // events finish the run.
    if (!RvAvrDude1->AVRDUDE_START(QString(), QString())) {
        FHoldLink = false;
        Log(entry + u" upload error"_s);
        Status(entry + u" upload error"_s);
        EndRun();
    }
}

// --- avrdude events -----------------------------------------------------------

void TfrmFirmwareUpload::RvAvrDude1Console(const QString& text)
{
    // Inserting at the end, unlike appendPlainText, adds no line break, so pieces of one line of
    // output stay joined.
    memoDetails->moveCursor(QTextCursor::End);
    memoDetails->insertPlainText(text);
    memoDetails->moveCursor(QTextCursor::End);
}

void TfrmFirmwareUpload::RvAvrDude1Progress(int progress)
{
    // Clamped to the bar's 0..100 range.
    pbarUpload->setValue(std::clamp(progress, 0, 100));
}

void TfrmFirmwareUpload::RvAvrDude1NeedFT232RESET()
{
    // RESET of the "QLS-FT232R" definition is the RI line, bit 7.
    RvFT232a->SetCbusPinVal(1, 1);
    RvFT232a->ResetPulse(QString(), false, 0x80);
    // The CBUS pin is raised around the reset pulse and lowered after it.
    RvFT232a->SetCbusPinVal(1, 0);
}

void TfrmFirmwareUpload::RvAvrDude1ActionEnd(TADaction action, int status)
{
    // Only the flash run's end is handled; any other action only offers the link back.
    if (action == TADaction::adUpload) {
        const QString entry = FRunEntry;
        // The hold ends with the run, whatever its status.
        FHoldLink = false;
        if (status != 0) {
            Log(entry + u" upload error"_s);
            Status(entry + u" upload error"_s);
            EndRun();
            // A failed run opens the details pane with avrdude's output.
            btnDetails->setChecked(true);
        } else {
            // The log is replaced by the result line, which SerialPath(true) keeps above the
            // serial upload's lines.
            Memo3->setPlainText(entry + u" upload ok"_s);
            TRvComPort& link = FMain.Link();
            // A link that is not connected is activated and connected here; SerialPath then takes
            // it down again before its transfer.
            if (!link.Connected()) {
                link.SetActive(true);
                link.SetConnected(true);
            }
            SerialPath(true);
        }
    }
    GiveLinkBack();
}
