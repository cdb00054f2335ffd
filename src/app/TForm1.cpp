/*
 * The main window builds a header, four tabs and a status bar, and owns the serial link RvComPort1
 * with the SD session layered on it. Each received buffer goes from the link's OnRxString to
 * ReplyStep, which offers it to the SD session first and only then reads player replies into the
 * volume, fade, mute and title widgets; each sent string is logged and shown to the session.
 * Connecting runs through the single-shot Timer3 and ConnectSelectedPort, and the USB detector
 * starts it again when the device that vanished returns. The destructor cuts the link's callbacks
 * and frees the session before the link.
 */
#include "app/TForm1.h"

#include "base/HostServices.h"
#include "base/TCommandHistory.h"
#include "base/TNoUpdateChecker.h"
#include "base/Utils.h"
#include "devices/TRvUsbDetector.h"
#include "gui/GuiUtils.h"
#include "gui/TCommandEdit.h"
#include "gui/TPaintThrottle.h"
#include "gui/TPortComboBox.h"
#include "gui/TPressPicture.h"
#include "gui/TReceivedLink.h"
#include "gui/TRvFormSR.h"
#include "gui/TTerminalLog.h"
#include "gui/TUpdateWizard.h"
#include "gui/TfrmFileList.h"
#include "gui/TfrmFirmwareUpload.h"
#include "player/DeviceCommands.h"
#include "player/TGcfgReply.h"
#include "sdexplorer/TSdPortLink.h"
#include "sdexplorer/TSdSession.h"
#include "serial/PortPath.h"
#include "serial/TRvComPort.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

using namespace Qt::StringLiterals;

// Outside any namespace, as the resource system wants; the pictures live in a
// static library and must be registered by hand.
static void InitPictures()
{
    Q_INIT_RESOURCE(pictures);
}

namespace {
const QColor kGrey(128, 128, 128);
const QColor kGreen(0, 128, 0);
const QColor kViolet(128, 0, 255);
// The terminal keeps at most this many lines: ReplyStep cuts the log back to it after every line
// it adds.
constexpr int kLogLimit = 1500;
const QString kWebAddress = u"https://qls-wav.example.org"_s;
// LinkUpOrHint shows this in panel 1, and RvComPort1Connected compares panel 1 against the same
// text to clear it, so both uses must share this constant.
const QString kNotConnectedHint = u"not connected: click \"disconnected\" to connect"_s;

// The device node a port name stands for (a by-id name is a link to it).
QString DeviceNode(const QString& port)
{
    // canonicalFilePath follows links and is empty for a path that does not exist; in that case
    // the name comes back unchanged, while a by-id link yields the node it points to.
    const QString node = QFileInfo(port).canonicalFilePath();
    return node.isEmpty() ? port : node;
}

// Renders a resource SVG at the given logical size, or at its own size when none is given, into a
// pixmap multiplied by the device pixel ratio; at ratio 2 a 48 by 48 request gives a 96 by 96
// pixmap that still lays out as 48 by 48.
QPixmap Picture(const QString& name, QSize size = {})
{
    QSvgRenderer svg(u":/pictures/"_s + name + u".svg"_s);
    if (!size.isValid())
        size = svg.defaultSize();
    // Without an application object the ratio falls back to 1.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined, so it is cleared to transparent before the drawing;
    // areas the SVG leaves untouched then show the background.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return pm;
}

void SetTextColor(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    // Labels draw their text in the WindowText role, so setting it here recolours only this
    // widget's text.
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

QLabel* NamedLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// Upper-cases the command box's text as it is typed.
class TUpperCase : public QValidator
{
public:
    using QValidator::QValidator;
    // Upper-cases the text in place and always accepts, so no typing is refused; the CheckBox3
    // handler installs and removes this validator.
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};
} // namespace

// Builds the link, the SD session and the timers before the widgets, because widget handlers and
// BuildSettingsTab read them; the firmware page comes last and stays hidden until PageChanged
// moves it into its tab.
TForm1::TForm1(const Options& options, QWidget* parent) : QMainWindow(parent)
{
    InitPictures();
    setObjectName(u"Form1"_s);
    setWindowTitle(u"QLS-WAV micro   ver: "_s + FileVersionDotted());
    // When the options give no checker, a TNoUpdateChecker is used, so ApplyUpdateAnswer can call
    // the checker without a null test.
    FUpdateChecker =
        options.updateChecker ? options.updateChecker : std::make_shared<TNoUpdateChecker>();

    RvFormSR1 = new TRvFormSR(this);
    RvFormSR1->setObjectName(u"RvFormSR1"_s);

    RvComPort1 = new TRvComPort(this);
    RvComPort1->setObjectName(u"RvComPort1"_s);
    RvComPort1->SetBaudRate(u"115200"_s);
    RvComPort1->SetDataBits(u"8"_s);
    RvComPort1->SetParityBits(TParityBits::prNone);
    RvComPort1->SetStopBits(TStopBits::sbOneStopBit);
    RvComPort1->SetEnableCheckTimer(false);
    // These handlers call into this window; the destructor clears all five before the link is
    // deleted.
    RvComPort1->OnConnected = [this](QObject* s) { RvComPort1Connected(s); };
    RvComPort1->OnDisconnected = [this](QObject* s) { RvComPort1Disconnected(s); };
    RvComPort1->OnRxString = [this](QObject* s, const QByteArray& b) { RvComPort1RxString(s, b); };
    RvComPort1->OnSendStr = [this](QObject* s, const QString& t) { RvComPort1SendStr(s, t); };
    RvComPort1->OnComError = [this](QObject* s, int e, const QString& d) {
        RvComPort1ComError(s, e, d);
    };

    FSdLink = std::make_unique<TSdPortLink>(*RvComPort1);
    FSd = std::make_unique<TSdSession>(*FSdLink);
    // The open-after-read choice comes from the saved settings and defaults to on.
    FSd->SetOpenAfterRead(RvFormSR1->ReadRegINI(u"openafterread"_s, true));
    FSd->OnStatus = [this](const QString& text) { SetPanelText(1, text); };
    FSd->OnProgress = [this](const QString& received, const QString& progress) {
        lbBinRxBytes->setText(received);
        SetPanelText(2, progress);
    };
    FSd->OnBusy = [](bool busy) { SetBusyCursor(busy); };
    // A newly started download hides the previous received-file link; OnDownloadEnd shows the link
    // again only for a complete file.
    FSd->OnHeader = [this](TSdDownload::THeader result) {
        if (result == TSdDownload::THeader::Started)
            lbReceived->hide();
    };
    FSd->OnDownloadEnd = [this](bool complete) {
        if (complete)
            lbReceived->ShowFile(FSd->Download().FilePath());
    };

    // All three timers are single-shot, and each handler also stops its own timer before acting.
    auto makeTimer = [this](const QString& name, int ms) {
        auto* t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(ms);
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
        return t;
    };
    // Each slider move restarts Timer1, so a drag sends one volume command 50 ms after the slider
    // comes to rest rather than one per step.
    Timer1 = makeTimer(u"Timer1"_s, 50);
    // Timer2 asks the device for its configuration 500 ms after each connection; the +GCFG reply
    // then sets the player controls.
    Timer2 = makeTimer(u"Timer2"_s, 500);
    // Timer3 drives connecting: ConnectDisconnect and DetectedPortArrived start it at 100 ms, and
    // Timer3Timer puts the interval back to 1000 ms after each run.
    Timer3 = makeTimer(u"Timer3"_s, 1000);
    connect(Timer1, &QTimer::timeout, this, [this] {
        Timer1->stop();
        RvComPort1->SendString(DeviceCmd::Volume(TrackBar1->value()));
    });
    connect(Timer2, &QTimer::timeout, this, [this] {
        Timer2->stop();
        RvComPort1->SendString(DeviceCmd::GetConfig());
    });
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });

    // Folders before the widgets that show them.
    QString docs = KnownFolderPath(KnownFolder::Documents);
    if (docs.isEmpty())
        docs = QDir::homePath();
    // cleanPath drops any trailing separator before the program folder is appended, so the path
    // gets no doubled slash.
    FProgramFolder = QDir::cleanPath(docs) + u"/QLS-WAV/"_s;
    QDir().mkpath(FProgramFolder);
    const QString rxFolder = FProgramFolder + u"bin_folder/"_s;
    QDir().mkpath(rxFolder);
    // A saved receive folder wins over the default; it is trimmed so stray blanks in the setting
    // name no other folder.
    FSd->SetReceiveFolder(RvFormSR1->ReadRegINI(u"rxbinfolder"_s, rxFolder).trimmed());

    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(BuildHeader());
    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName(u"PageControl1"_s);
    PageControl1->setStyleSheet(u"QTabBar::tab { width: 107px; height: 30px; }"_s);
    PageControl1->addTab(BuildPlayerTab(), u"Player"_s);
    // The firmware tab starts with only an empty layout; PageChanged moves FirmwarePage into it on
    // the first tab change.
    FFirmwareTab = new QWidget;
    FFirmwareTab->setObjectName(u"TabSheet2"_s);
    new QVBoxLayout(FFirmwareTab);
    PageControl1->addTab(FFirmwareTab, u"Firmware"_s);
    PageControl1->addTab(BuildSettingsTab(), u"Settings"_s);
    PageControl1->addTab(BuildTerminalTab(), u"Mini Terminal"_s);
    PageControl1->setCurrentIndex(0);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
    v->addWidget(PageControl1, 1);
    setCentralWidget(central);
    BuildStatusBar();

    // Detection fills ComboBox1 from the USB detector and the link, so it needs the Settings tab
    // built above and must run before the saved port is written into the box.
    StartDeviceDetection();
    // A port given in the options overrides the saved one.
    ComboBox1->setEditText(options.port.isEmpty() ? RvFormSR1->ReadRegINI(u"comport"_s, QString())
                                                  : options.port);
    edAtCMD->setText(RvFormSR1->ReadRegINI(u"last_at_cmd"_s, u"ATI"_s));

    setMinimumSize(467, 366);
    resize(560, 420);

    RvFormSR1->Loaded();

    // The firmware page, right after the window itself.
    FFirmwareUpload =
        new TfrmFirmwareUpload(*this, this, {options.ftdiLibrary, options.firmwareDevices});
    // Hidden until PageChanged reparents it into the firmware tab.
    FFirmwareUpload->hide();
    FirmwarePage = FFirmwareUpload;
    // The link's Loaded() waits a moment while it (re)applies Active; done once
    // the window is up, it does not hold back the first showing.
}

TForm1::~TForm1()
{
    // The link's worker may still hand over a line; nothing of this window
    // must be reached from it any more.
    RvComPort1->OnRxString = nullptr;
    RvComPort1->OnSendStr = nullptr;
    RvComPort1->OnConnected = nullptr;
    RvComPort1->OnDisconnected = nullptr;
    RvComPort1->OnComError = nullptr;
    // The explorer leans on the session, the session on the link.
    delete FFileList;
    FSd.reset();
    // Deleted here in the body, so the port goes before the window's remaining members are
    // destroyed.
    delete RvComPort1;
    RvComPort1 = nullptr;
}

// --- layout -------------------------------------------------------------------

QWidget* TForm1::BuildHeader()
{
    // A white strip of fixed height with the logo, a caption and, on the right, the version and a
    // web label that eventFilter makes clickable.
    auto* header = new QWidget;
    header->setObjectName(u"Panel1"_s);
    header->setFixedHeight(51);
    header->setAutoFillBackground(true);
    QPalette p = header->palette();
    p.setColor(QPalette::Window, Qt::white);
    header->setPalette(p);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(6, 2, 12, 2);
    auto* logo = new QLabel(header);
    logo->setObjectName(u"Image1"_s);
    logo->setPixmap(Picture(u"logo"_s));
    h->addWidget(logo);
    auto* caption = NamedLabel(u"lbCaption"_s, QString(), header);
    caption->setText(u"player, SD card and firmware"_s);
    SetTextColor(caption, QColor(90, 90, 120));
    h->addWidget(caption, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    auto* lbVer = NamedLabel(u"lbVer"_s, u"version: "_s + FileVersionText(true), header);
    lbVer->setAlignment(Qt::AlignRight);
    auto* lbWeb = NamedLabel(u"lbWeb"_s, kWebAddress, header);
    lbWeb->setAlignment(Qt::AlignRight);
    lbWeb->setCursor(Qt::PointingHandCursor);
    SetTextColor(lbWeb, kGrey);
    // eventFilter underlines and bolds this label on hover and opens the web address on mouse
    // release.
    lbWeb->installEventFilter(this);
    right->addWidget(lbVer);
    right->addWidget(lbWeb);
    h->addLayout(right);
    return header;
}

QWidget* TForm1::BuildPlayerTab()
{
    auto* tab = new QWidget;
    tab->setObjectName(u"TabSheet1"_s);
    auto* grid = new QHBoxLayout(tab);

    auto* left = new QVBoxLayout;
    auto* action = new QGroupBox(u" action "_s, tab);
    action->setObjectName(u"GroupBox1"_s);
    auto* ah = new QHBoxLayout(action);
    const QString names[4] = {u"Stop"_s, u"Pause"_s, u"Play"_s, u"Next"_s};
    const QString captions[4] = {u"stop"_s, u"pause"_s, u"play"_s, u"next"_s};
    // The four buttons share one loop; index i becomes the Tag that PressLook uses to pick its
    // label, so the order here must match the label array there.
    for (int i = 0; i < 4; ++i) {
        auto* col = new QVBoxLayout;
        auto* pic = new TPressPicture(Picture(captions[i], {48, 48}), action);
        pic->setObjectName(u"img"_s + names[i]);
        pic->Tag = i;
        auto* lb = NamedLabel(u"lb"_s + names[i], captions[i], action);
        lb->setAlignment(Qt::AlignHCenter);
        SetTextColor(lb, kGrey);
        if (i == 2)
            lbPlay = lb;
        pic->OnMouseDown = [this](TPressPicture* p) { PressLook(p, true); };
        pic->OnMouseUp = [this](TPressPicture* p) { PressLook(p, false); };
        pic->setAccessibleName(captions[i]);
        const QString cmd = i == 0   ? DeviceCmd::PlayOff()
                            : i == 2 ? DeviceCmd::PlayOn()
                            : i == 3 ? DeviceCmd::Next()
                                     : QString(); // "pause" sends nothing
        // Each button captures its own command by value; a click sends it only while the link is
        // up, and otherwise LinkUpOrHint puts the hint in panel 1.
        pic->OnClick = [this, cmd](TPressPicture*) {
            if (LinkUpOrHint() && !cmd.isEmpty())
                RvComPort1->SendString(cmd);
        };
        col->addWidget(pic, 0, Qt::AlignHCenter);
        col->addWidget(lb);
        ah->addLayout(col);
    }
    auto* fish = new TPressPicture(Picture(u"fish"_s), action, Picture(u"fish_pressed"_s));
    fish->setObjectName(u"btnFish"_s);
    // Decoration: it presses but does nothing, so the keyboard passes it by.
    fish->setFocusPolicy(Qt::NoFocus);
    fish->setAccessibleName(u"decoration"_s);
    ah->addWidget(fish, 0, Qt::AlignVCenter);
    auto* rec = NamedLabel(u"lbRec"_s, u"rec"_s, action);
    rec->hide();
    ah->addWidget(rec);
    ah->addStretch(1);
    left->addWidget(action);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new QLabel(u"TITLE: "_s, tab));
    edWavName = new QLineEdit(tab);
    edWavName->setObjectName(u"edWavName"_s);
    edWavName->setEnabled(false);
    titleRow->addWidget(edWavName, 1);
    left->addLayout(titleRow);

    auto* volume = new QGroupBox(u" VOLUME "_s, tab);
    volume->setObjectName(u"GroupBox2"_s);
    auto* vh = new QHBoxLayout(volume);
    TrackBar1 = new QSlider(Qt::Horizontal, volume);
    TrackBar1->setObjectName(u"TrackBar1"_s);
    // The slider spans 0 to 255 and starts at 110, the value Label1 shows before any reply.
    TrackBar1->setRange(0, 255);
    TrackBar1->setValue(110);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    Label1 = NamedLabel(u"Label1"_s, u"110"_s, volume);
    Label1->setMinimumWidth(28);
    CheckBox1 = new QCheckBox(u"AUTO FADE"_s, volume);
    CheckBox1->setObjectName(u"CheckBox1"_s);
    CheckBox2 = new QCheckBox(u"MUTE"_s, volume);
    CheckBox2->setObjectName(u"CheckBox2"_s);
    vh->addWidget(TrackBar1, 1);
    vh->addWidget(Label1);
    vh->addWidget(CheckBox1);
    vh->addWidget(CheckBox2);
    left->addWidget(volume);
    left->addStretch(1);
    // Label1 always follows the slider, but only moves made by the user restart Timer1:
    // SetSliderSilently raises FSliderTag around its own changes, so values from a device reply
    // are not sent back as volume commands.
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int pos) {
        Label1->setText(QString::number(pos));
        if (!FSliderTag)
            Timer1->start();
    });
    // Turning fading off puts back the last volume the device reported, since GcfgReply may have
    // left the slider at the fade volume.
    connect(CheckBox1, &QCheckBox::clicked, this, [this](bool checked) {
        RvComPort1->SendString(DeviceCmd::FadeVolume(checked));
        if (!checked)
            SetSliderSilently(FLastVolume);
    });
    connect(CheckBox2, &QCheckBox::clicked, this,
            [this](bool checked) { RvComPort1->SendString(DeviceCmd::Mute(checked)); });
    grid->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    auto* sd = new TPressPicture(Picture(u"sdcard"_s), tab);
    sd->setObjectName(u"Image6"_s);
    sd->PressShift = false;
    sd->setAccessibleName(u"SD Files"_s);
    // Clicking the card opens the file list only while connected.
    sd->OnClick = [this](TPressPicture*) {
        if (LinkUpOrHint())
            OpenFileList();
    };
    auto* lbSdFiles = NamedLabel(u"lbSdFiles"_s, u"SD Files"_s, tab);
    lbSdFiles->setAlignment(Qt::AlignHCenter);
    lbSdFiles->setCursor(Qt::PointingHandCursor);
    // The caption under the card opens the same list through eventFilter on mouse release and
    // turns bold on hover.
    lbSdFiles->installEventFilter(this);
    auto* qr = new QLabel(tab);
    qr->setObjectName(u"Image7"_s);
    qr->setPixmap(Picture(u"qrcode"_s, {84, 84}));
    auto* qrCaption = NamedLabel(u"lbQrCode"_s, u"QR CODE"_s, tab);
    qrCaption->setAlignment(Qt::AlignHCenter);
    right->addWidget(sd, 0, Qt::AlignHCenter);
    right->addWidget(lbSdFiles);
    right->addStretch(1);
    right->addWidget(qr, 0, Qt::AlignHCenter);
    right->addWidget(qrCaption);
    grid->addLayout(right);
    return tab;
}

QWidget* TForm1::BuildSettingsTab()
{
    auto* tab = new QWidget;
    tab->setObjectName(u"TabSheet3"_s);
    auto* v = new QVBoxLayout(tab);
    auto* group = new QGroupBox(u" COM port "_s, tab);
    group->setObjectName(u"GroupBox3"_s);
    auto* gh = new QHBoxLayout(group);
    auto* box = new TPortComboBox(group);
    box->setObjectName(u"ComboBox1"_s);
    QFont bold = box->font();
    bold.setBold(true);
    box->setFont(bold);
    box->setStyleSheet(u"QComboBox { color: blue; }"_s);
    box->setMinimumWidth(160);
    // The port list is rebuilt each time the box drops down, so newly arrived ports appear without
    // a restart.
    box->OnDropDown = [this] { RefreshPortBox(); };
    ComboBox1 = box;
    auto* save = new QPushButton(u"Save"_s, group);
    save->setObjectName(u"BitBtn4"_s);
    connect(save, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    Label14 = NamedLabel(u"Label14"_s, u"conn info"_s, group);
    Label14->setWordWrap(true);
    gh->addWidget(box);
    gh->addWidget(save);
    gh->addWidget(Label14, 1);
    v->addWidget(group);

    auto* rx = new QHBoxLayout;
    rx->addWidget(new QLabel(u"RX files folder:"_s, tab));
    // Shows the session's receive folder, which the constructor set before this tab was built.
    edRxBinFilesFolder = new QLineEdit(FSd->ReceiveFolder(), tab);
    edRxBinFilesFolder->setObjectName(u"edRxBinFilesFolder"_s);
    edRxBinFilesFolder->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    btnSetRxBinFolder = new QPushButton(u"..."_s, tab);
    btnSetRxBinFolder->setObjectName(u"btnSetRxBinFolder"_s);
    btnSetRxBinFolder->setFixedWidth(32);
    connect(btnSetRxBinFolder, &QPushButton::clicked, this, [this] { ChooseRxFolder(); });
    connect(edRxBinFilesFolder, &QLineEdit::returnPressed, this, [this] { ApplyRxFolder(); });
    rx->addWidget(edRxBinFilesFolder, 1);
    rx->addWidget(btnSetRxBinFolder);
    v->addLayout(rx);
    v->addStretch(1);
    return tab;
}

QWidget* TForm1::BuildTerminalTab()
{
    auto* tab = new QWidget;
    tab->setObjectName(u"TabSheet4"_s);
    auto* v = new QVBoxLayout(tab);
    Terminal = new TTerminalLog(tab);
    Terminal->setObjectName(u"Terminal"_s);
    v->addWidget(Terminal, 1);

    auto* counts = new QHBoxLayout;
    counts->addWidget(new QLabel(u"Lines count:"_s, tab));
    lbLinesCnt = NamedLabel(u"lbLinesCnt"_s, u"0"_s, tab);
    counts->addWidget(lbLinesCnt);
    counts->addSpacing(20);
    lbRxBin = NamedLabel(u"lbRxBin"_s, u"RX binary bytes:"_s, tab);
    lbRxBin->installEventFilter(this);
    lbBinRxBytes = NamedLabel(u"lbBinRxBytes"_s, u"0"_s, tab);
    SetTextColor(lbBinRxBytes, Qt::blue);
    counts->addWidget(lbRxBin);
    counts->addWidget(lbBinRxBytes);
    counts->addStretch(1);
    v->addLayout(counts);

    auto* row = new QHBoxLayout;
    auto* commandEdit = new TCommandEdit(tab);
    // The history file lives in the state folder and is attached before the box becomes edAtCMD.
    FHistory = std::make_unique<TCommandHistory>(StateFolderPath() + u"/command_history"_s);
    commandEdit->SetHistory(FHistory.get());
    edAtCMD = commandEdit;
    edAtCMD->setObjectName(u"edAtCMD"_s);
    edAtCMD->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Owned by edAtCMD; CheckBox3 starts checked to match this validator.
    edAtCMD->setValidator(new TUpperCase(edAtCMD));
    auto* send = new QPushButton(u"wyślij"_s, tab);
    send->setObjectName(u"BitBtn12"_s);
    send->setDefault(true);
    CheckBox3 = new QCheckBox(u"Uppercase"_s, tab);
    CheckBox3->setObjectName(u"CheckBox3"_s);
    CheckBox3->setChecked(true);
    auto* clearLog = new QPushButton(u"clear LOG"_s, tab);
    clearLog->setObjectName(u"Button2"_s);
    auto* rxFolder = new QPushButton(u"RX Folder"_s, tab);
    rxFolder->setObjectName(u"Button3"_s);
    row->addWidget(edAtCMD, 1);
    row->addWidget(send);
    row->addWidget(CheckBox3);
    row->addWidget(clearLog);
    row->addWidget(rxFolder);
    v->addLayout(row);
    BuildTerminalOptions(tab, v);

    // The window's default button: Enter in the command box presses it.
    connect(edAtCMD, &QLineEdit::returnPressed, send, &QPushButton::click);
    connect(send, &QPushButton::clicked, this, [this] { SendAtCommand(); });
    connect(CheckBox3, &QCheckBox::clicked, this, [this](bool checked) {
        if (checked) {
            // QLineEdit does not pass text set by setText through the validator, so the current
            // text is upper-cased explicitly.
            edAtCMD->setValidator(new TUpperCase(edAtCMD));
            edAtCMD->setText(edAtCMD->text().toUpper());
        } else {
            // The validator is a child of edAtCMD, so it is deleted here rather than left alive
            // after being detached.
            delete edAtCMD->validator();
            edAtCMD->setValidator(nullptr);
        }
        edAtCMD->setFocus();
    });
    connect(clearLog, &QPushButton::clicked, this, [this] { Terminal->Clear(); });
    connect(rxFolder, &QPushButton::clicked, this, [this] { ExploreFolder(FSd->ReceiveFolder()); });
    // ReplyStep and RvComPort1SendStr call Touch on this throttle before each log change.
    FTerminalPaint = new TPaintThrottle(tab, 40);
    return tab;
}

// Three tool-button panels: panel 0 connects and disconnects, panel 1 shows status and stops a
// running download, panel 2 shows the update answer and opens the wizard or the receive folder;
// the received-file link follows them.
void TForm1::BuildStatusBar()
{
    auto* bar = new QStatusBar(this);
    bar->setObjectName(u"StatusBar1"_s);
    bar->setSizeGripEnabled(true);
    const int widths[3] = {85, 140, 50};
    const QString texts[3] = {u"disconnected"_s, QString(), QString()};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QToolButton(bar);
        b->setObjectName(u"StatusPanel"_s + QString::number(i));
        b->setAutoRaise(true);
        b->setText(texts[i]);
        b->setMinimumWidth(widths[i]);
        // Panel 1 widens for a text longer than it, such as a hint.
        if (i == 0)
            b->setMaximumWidth(widths[i]);
        else
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        FPanels[i] = b;
        // Panel 2 stretches with factor 1 and the received-file link with factor 2, so the link
        // takes the larger share of spare width.
        bar->addWidget(b, i == 2 ? 1 : 0);
    }
    FPanels[1]->setToolTip(u"STOP receiving file"_s);
    lbReceived = new TReceivedLink(bar);
    lbReceived->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    lbReceived->setMinimumWidth(60);
    bar->addWidget(lbReceived, 2);
    connect(FPanels[0], &QToolButton::clicked, this, [this] { ConnectDisconnect(); });
    connect(FPanels[1], &QToolButton::clicked, this, [this] { FSd->StopReceiving(); });
    connect(FPanels[2], &QToolButton::clicked, this, [this] {
        if (FNewerVersion)
            RunUpdateWizard();
        else
            ExploreFolder(FSd->ReceiveFolder());
    });
    setStatusBar(bar);
}

// --- status bar -----------------------------------------------------------------

QToolButton* TForm1::StatusPanel(int index) const
{
    // An index outside 0 to 2 gives null, which SetPanelText ignores and PanelText turns into an
    // empty text.
    return index >= 0 && index < 3 ? FPanels[index] : nullptr;
}

void TForm1::SetPanelText(int index, const QString& text)
{
    if (QToolButton* b = StatusPanel(index))
        b->setText(text);
}

QString TForm1::PanelText(int index) const
{
    const QToolButton* b = StatusPanel(index);
    return b ? b->text() : QString();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // On the first showing only, the link's Loaded is run from the event loop rather than inside
    // this handler.
    if (!FLinkLoaded) {
        FLinkLoaded = true;
        QTimer::singleShot(0, this, [this] { RvComPort1->Loaded(); });
    }
    // Queued, so the check starts after the show event has been handled; ApplyUpdateAnswer tests
    // FUpdateAsked again, so several showings before it runs ask only once.
    if (!FUpdateAsked)
        QMetaObject::invokeMethod(this, &TForm1::ApplyUpdateAnswer, Qt::QueuedConnection);
}

void TForm1::ApplyUpdateAnswer()
{
    if (FUpdateAsked)
        return;
    // Set before asking, so a second call never starts another check.
    FUpdateAsked = true;
    // The checker answers later; the window may be gone by then.
    QPointer<TForm1> self(this);
    FUpdateChecker->CheckForNewer([self](const IUpdateChecker::Answer& answer) {
        if (self)
            self->ShowUpdateAnswer(answer);
    });
}

void TForm1::ShowUpdateAnswer(const IUpdateChecker::Answer& answer)
{
    QToolButton* p2 = FPanels[2];
    // Without a newer version, panel 2 only says so and keeps opening the receive folder when
    // clicked.
    if (!answer.newer) {
        p2->setText(u"It's current ver. of QLS-WAV micro"_s);
        return;
    }
    FNewerVersion = true;
    FUpdateInfo = answer.info;
    // "&&" shows as one ampersand on a button.
    p2->setText(u"Click && get update: ver."_s + answer.version);
    QFont f = p2->font();
    f.setBold(true);
    p2->setFont(f);
    p2->setAutoRaise(false);
    // The blink timer belongs to the panel; every 600 ms it swaps between blue text and text
    // coloured like the background, so the offer flashes.
    auto* blink = new QTimer(p2);
    blink->setObjectName(u"UpdateBlink"_s);
    auto apply = [p2](bool on) {
        p2->setStyleSheet(on ? u"QToolButton { color: #2244ff; background: #303040; }"_s
                             : u"QToolButton { color: #303040; background: #303040; }"_s);
    };
    apply(true);
    connect(blink, &QTimer::timeout, p2, [apply, on = true]() mutable {
        on = !on;
        apply(on);
    });
    blink->start(600);
}

void TForm1::RunUpdateWizard()
{
    // Without the release's details (a checker that knows only the version),
    // the product's page is where the newer version is found.
    if (!FUpdateInfo) {
        OpenPath(kWebAddress);
        return;
    }
    // One wizard is built and reused while it exists; WA_DeleteOnClose has Qt delete it when it is
    // closed.
    if (!FUpdateWizard) {
        FUpdateWizard = new TUpdateWizard(FUpdateInfo, TUpdateWizard::DefaultOptions(), this);
        FUpdateWizard->setAttribute(Qt::WA_DeleteOnClose);
    }
    FUpdateWizard->show();
    FUpdateWizard->raise();
    FUpdateWizard->activateWindow();
}

// --- the link -------------------------------------------------------------------

void TForm1::ConnectSelectedPort()
{
    // Nothing is opened while the window closes or when the resolved port is empty.
    if (FClosing)
        return;
    const QString port = ResolvedPortText();
    if (port.isEmpty())
        return;
    RvComPort1->SetComPort(port);
    RvComPort1->SetActive(true);
    RvComPort1->SetConnected(true);
    PumpDelay(100);
}

void TForm1::Timer3Timer()
{
    if (!FClosing)
        ConnectSelectedPort();
    // The interval goes back to 1000 ms after a fast 100 ms start.
    Timer3->setInterval(1000);
    Timer3->stop();
}

void TForm1::ConnectDisconnect()
{
    if (RvComPort1->Connected()) {
        FPortVanished = false; // closed by the user: stays closed
        // Forgetting the device keeps DetectedPortRemoved from marking it vanished, so a replug
        // does not reopen it.
        FLinkDevice.clear();
        RvComPort1->SetConnected(false);
        RvComPort1->SetActive(false);
        Timer3->stop();
        if (FFileList)
            FFileList->close();
        SetBusyCursor(false);
    } else {
        // A connection is asked for through Timer3 after 100 ms rather than at once.
        Timer3->setInterval(100);
        Timer3->start();
    }
}

void TForm1::SaveButtonClick()
{
    // Trimmed like the connect timer's port: a stray blank names no device.
    const QString port = ResolvedPortText();
    // The link is closed and reopened on the chosen port before the port is saved, even when it
    // was already open on it.
    RvComPort1->SetActive(false);
    RvComPort1->SetComPort(port);
    RvComPort1->SetActive(true);
    RvComPort1->SetConnected(true);
    RvFormSR1->SaveRegINI(u"comport"_s, port);
    PumpDelay(100);
}

void TForm1::RvComPort1Connected(QObject*)
{
    // Panel 1 is cleared only when it shows the previous link error or the not-connected hint, so
    // a title or download status there stays.
    if (!FLinkError.isEmpty() && PanelText(1) == FLinkError)
        SetPanelText(1, QString());
    if (PanelText(1) == kNotConnectedHint)
        SetPanelText(1, QString());
    FLinkError.clear();
    FPortVanished = false;
    // The device node behind the port is remembered so DetectedPortRemoved can tell when this very
    // device goes.
    FLinkDevice = DeviceNode(RvComPort1->ComPort());
    FPanels[0]->setText(u"connected"_s);
    FPanels[0]->setToolTip(QString());
    ComboBox1->setToolTip(QString());
    if (FFileList)
        FFileList->SetPanelText(0, u"connected"_s);
    // The configuration request follows 500 ms later through Timer2.
    Timer2->start();
    Label14->setText(u"connected on port "_s + RvComPort1->ComPort() + u"  baud: "_s +
                     RvComPort1->BaudRate());
}

void TForm1::RvComPort1Disconnected(QObject*)
{
    FPanels[0]->setText(u"disconnected"_s);
    if (FFileList)
        FFileList->SetPanelText(0, u"disconnected"_s);
    // The error from RvComPort1ComError, if any, stays in the text, as FLinkError is cleared only
    // on the next connection.
    Label14->setText(FLinkError.isEmpty() ? u"disconnected"_s : u"disconnected: "_s + FLinkError);
    // The SD session is told the link is down, whatever it was doing.
    FSd->LinkDown();
}

void TForm1::RvComPort1ComError(QObject*, int Error, const QString& Desc)
{
    // Kept until the next connection, so the disconnect that follows shows it too.
    FLinkError = Desc.trimmed().isEmpty() ? u"error "_s + QString::number(Error) : Desc.trimmed();
    // For a blank description and error 5 the text is "error 5".
    FPanels[0]->setToolTip(FLinkError);
    ComboBox1->setToolTip(FLinkError);
    // The status bar is in sight on every tab; the Settings tab may not be.
    SetPanelText(1, FLinkError);
    // While connected, Label14 keeps showing the port and baud rate.
    if (FPanels[0]->text() != u"connected"_s)
        Label14->setText(u"disconnected: "_s + FLinkError);
}

// --- replies and commands ---------------------------------------------------------

void TForm1::RvComPort1RxString(QObject*, const QByteArray& ABuf)
{
    // Nothing may reach the serial worker, which waits for this handler.
    try {
        ReplyStep(ABuf);
    } catch (...) {
    }
}

void TForm1::ReplyStep(const QByteArray& ABuf)
{
    FTerminalPaint->Touch(); // before the log changes, so a burst paints in frames
    QString S;
    // The session sees the buffer first; for each line it wants shown it calls this callback, and
    // it fills S with the line the checks below read.
    const TSdSession::TReply reply = FSd->Received(ABuf, S, [this, &S, &ABuf](QString shown) {
        // With "BIN as hex" on, a binary summary that differs from S is replaced by the raw buffer
        // in hex.
        if (FBinHex->isChecked() && shown != S && shown.startsWith(u"BIN [ "_s))
            shown = TTerminalLog::HexBinText(ABuf);
        // Any shown line stops a pending connect attempt on Timer3.
        Timer3->stop();
        lbLinesCnt->setText(QString::number(Terminal->AddLine(shown)));
        Terminal->CutTo(kLogLimit);
    });
    // A reply the session took ends here; a listing line below only scrolls the log.
    if (reply == TSdSession::TReply::Taken)
        return;
    if (reply == TSdSession::TReply::Listing) {
        ScrollTerminal();
        return;
    }

    // Player replies are told apart by their prefix, matched case-sensitively.
    if (S.left(6) == u"+GCFG:"_s) {
        GcfgReply(S);
    } else if (S.left(7) == u"+PNAME:"_s) {
        QString rest = S;
        CutField(rest, u":"_s);
        edWavName->setText(rest);
        SetPanelText(1, rest);
        // The play label turns violet while a title plays and back to grey on +PSTOP; PressLook
        // leaves it alone while the title box is filled.
        SetTextColor(lbPlay, kViolet);
    } else if (S.left(7) == u"+PSTOP:"_s) {
        edWavName->clear();
        SetTextColor(lbPlay, kGrey);
    }
    ScrollTerminal();
}

// FLastVolume keeps the real volume for when fading is turned off, while the slider shows the fade
// volume whenever fading is on; the silent setters keep both from being sent back.
void TForm1::GcfgReply(const QString& S)
{
    const TGcfgReply r = TGcfgReply::Parse(S);
    FLastVolume = r.volume;
    SetSliderSilently(r.volume);
    SetCheckedSilently(CheckBox1, r.autoFade);
    if (r.autoFade)
        SetSliderSilently(r.fadeVolume);
    SetCheckedSilently(CheckBox2, r.mute);
    edWavName->setText(r.title);
    SetPanelText(1, r.title);
}

void TForm1::ScrollTerminal()
{
    Terminal->ScrollToEnd();
}

// Every sent string is logged as sent and shown to the session, so it sees each command before the
// replies that follow it.
void TForm1::RvComPort1SendStr(QObject*, const QString& AString)
{
    try {
        FTerminalPaint->Touch();
        Terminal->AddLine(AString, TTerminalLog::Direction::Sent);
        ScrollTerminal();
        FSd->CommandSent(AString);
    } catch (...) {
    }
}

// The command is sent even when the link is down, as LinkUpOrHint only puts the hint in panel 1; a
// CR ends it, and the text without the CR is saved and added to the history.
void TForm1::SendAtCommand()
{
    const QString text = edAtCMD->text();
    LinkUpOrHint();
    RvComPort1->SendString(text + u"\r"_s);
    RvFormSR1->SaveRegINI(u"last_at_cmd"_s, text);
    FHistory->Add(text);
}

void TForm1::SetSliderSilently(int position)
{
    // valueChanged is emitted during setValue, so FSliderTag stays raised for the whole call and
    // the slider handler skips Timer1.
    FSliderTag = true;
    TrackBar1->setValue(position);
    FSliderTag = false;
}

void TForm1::PressLook(TPressPicture* picture, bool down)
{
    // The labels are found by the names BuildPlayerTab gave them, in Tag order.
    QLabel* labels[4] = {findChild<QLabel*>(u"lbStop"_s), findChild<QLabel*>(u"lbPause"_s), lbPlay,
                         findChild<QLabel*>(u"lbNext"_s)};
    const int tag = picture->Tag;
    if (tag < 0 || tag > 3)
        return;
    const bool titleEmpty = edWavName->text().trimmed().isEmpty();
    // Pressing turns a label green, except the play label while a title shows; releasing greys it
    // again, the play label only when the title box is empty, so it stays violet during playback.
    if (down) {
        if (tag != 2 || titleEmpty)
            SetTextColor(labels[tag], kGreen);
    } else if (tag != 2) {
        SetTextColor(labels[tag], kGrey);
    } else if (titleEmpty) {
        SetTextColor(lbPlay, kGrey);
    }
}

void TForm1::ChooseRxFolder()
{
    // A cancelled dialog leaves the edit as it was, and ApplyRxFolder still checks what it holds.
    const QString chosen = BrowseForFolder(u"Get RX BIN Folder"_s, FSd->ReceiveFolder(), false);
    if (!chosen.isEmpty())
        edRxBinFilesFolder->setText(chosen);
    ApplyRxFolder();
}

void TForm1::ApplyRxFolder()
{
    const QString text = edRxBinFilesFolder->text();
    // The raw text is saved but the trimmed text is applied; an empty or missing folder gives an
    // error box and returns focus to the edit.
    if (!text.trimmed().isEmpty() && QDir(text.trimmed()).exists()) {
        RvFormSR1->SaveRegINI(u"rxbinfolder"_s, text);
        FSd->SetReceiveFolder(text.trimmed());
    } else {
        ShowMessageBox(u"Bad folder!"_s, u" BŁĄD !"_s, MB::Ok | MB::IconError);
        edRxBinFilesFolder->setFocus();
    }
}

void TForm1::PageChanged()
{
    // The firmware page is moved into its tab once, on the first tab change; afterwards its parent
    // already matches.
    if (FirmwarePage && FirmwarePage->parentWidget() != FFirmwareTab) {
        FirmwarePage->setParent(FFirmwareTab);
        FFirmwareTab->layout()->addWidget(FirmwarePage);
        FirmwarePage->show();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Only the three watched labels are handled, and only for enter, leave and button release;
    // every event still goes on to the base class.
    auto* label = qobject_cast<QLabel*>(watched);
    if (!label)
        return QMainWindow::eventFilter(watched, event);
    const QString name = label->objectName();
    const QEvent::Type t = event->type();
    if (t != QEvent::Enter && t != QEvent::Leave && t != QEvent::MouseButtonRelease)
        return QMainWindow::eventFilter(watched, event);
    const bool enter = t == QEvent::Enter;
    QFont f = label->font();
    if (name == u"lbWeb"_s) {
        if (t == QEvent::MouseButtonRelease) {
            OpenPath(kWebAddress);
        } else {
            f.setBold(enter);
            f.setUnderline(enter);
            label->setFont(f);
            SetTextColor(label, enter ? QColor(Qt::blue) : kGrey);
        }
    } else if (name == u"lbSdFiles"_s) {
        if (t == QEvent::MouseButtonRelease) {
            if (LinkUpOrHint())
                OpenFileList();
        } else {
            f.setBold(enter);
            label->setFont(f);
        }
    } else if (name == u"lbRxBin"_s) {
        if (t == QEvent::MouseButtonRelease) {
            FSd->StopReceiving();
        } else {
            // The receive-bytes label acts as a link only while the link receives binary data;
            // releasing it asks the session to stop receiving.
            const bool live = enter && RvComPort1->RxBIN();
            f.setUnderline(live);
            label->setFont(f);
            label->setCursor(live ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- closing ----------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* event)
{
    // The link's own close hook runs after this handler; the worker must be
    // gone before the rest of the sequence.
    RvComPort1->StopWorker(3010);
    // FClosing stops ConnectSelectedPort, Timer3Timer and DetectedPortArrived from reopening the
    // link from here on.
    FClosing = true;
    Timer3->stop();
    if (RvComPort1->Connected()) {
        // Only until the link is down: there is no point in waiting longer.
        for (int round = 0; round < 60; ++round) {
            RvComPort1->SetConnected(false);
            PumpDelay(100);
            if (RvComPort1->Active())
                RvComPort1->SetActive(false);
            if (!RvComPort1->Connected() && !RvComPort1->Active())
                break;
        }
    }
    // Deactivates the link even when it was never connected.
    if (RvComPort1->Active())
        RvComPort1->SetActive(false);
    try {
        // The session drops any download; an exception must not stop the window from closing.
        FSd->Abandon();
    } catch (...) {
    }
    if (FFileList)
        FFileList->close();
    QMainWindow::closeEvent(event);
}

QString TForm1::PortText() const
{
    // Resolves the box's text without writing it back, unlike ResolvedPortText.
    return ResolvePortPath(ComboBox1->currentText());
}

void TForm1::StartConnectTimer()
{
    Timer3->start();
}

void TForm1::StopConnectTimer()
{
    Timer3->stop();
}

// --- usability additions ------------------------------------------------------------

bool TForm1::LinkUpOrHint()
{
    if (RvComPort1->Connected())
        return true;
    // When down, the hint goes to panel 1 and the caller gets false; RvComPort1Connected clears it
    // again.
    SetPanelText(1, kNotConnectedHint);
    return false;
}

QString TForm1::ResolvedPortText()
{
    QString port = ResolvePortPath(ComboBox1->currentText());
    // The folder it was relative to may differ at the next start.
    if (port != ComboBox1->currentText().trimmed())
        ComboBox1->setEditText(port);
    return port;
}

void TForm1::BuildTerminalOptions(QWidget* tab, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    auto* stamps = new QCheckBox(u"Timestamps"_s, tab);
    stamps->setObjectName(u"cbTimestamps"_s);
    auto* logFile = new QCheckBox(u"Log to file"_s, tab);
    logFile->setObjectName(u"cbLogToFile"_s);
    FBinHex = new QCheckBox(u"BIN as hex"_s, tab);
    FBinHex->setObjectName(u"cbBinHex"_s);
    auto* logFolder = new QPushButton(u"Log folder"_s, tab);
    logFolder->setObjectName(u"btnLogFolder"_s);
    row->addWidget(stamps);
    row->addWidget(logFile);
    row->addWidget(FBinHex);
    row->addStretch(1);
    row->addWidget(logFolder);
    layout->addLayout(row);

    // Saved settings are applied before the toggled handlers are connected, so setting them here
    // does not write them back.
    stamps->setChecked(RvFormSR1->ReadRegINI(u"terminal_timestamps"_s, false));
    Terminal->SetTimestamps(stamps->isChecked());
    FBinHex->setChecked(RvFormSR1->ReadRegINI(u"terminal_binhex"_s, false));
    logFile->setChecked(RvFormSR1->ReadRegINI(u"terminal_logfile"_s, false));
    SetLogToFile(logFile->isChecked());
    connect(stamps, &QCheckBox::toggled, this, [this](bool on) {
        Terminal->SetTimestamps(on);
        RvFormSR1->SaveRegINI(u"terminal_timestamps"_s, on);
    });
    connect(FBinHex, &QCheckBox::toggled, this,
            [this](bool on) { RvFormSR1->SaveRegINI(u"terminal_binhex"_s, on); });
    connect(logFile, &QCheckBox::toggled, this, [this](bool on) {
        SetLogToFile(on);
        RvFormSR1->SaveRegINI(u"terminal_logfile"_s, on);
    });
    // The log folder is created on demand before it is opened.
    connect(logFolder, &QPushButton::clicked, this, [] {
        const QString folder = StateFolderPath() + u"/logs"_s;
        QDir().mkpath(folder);
        ExploreFolder(folder);
    });
}

void TForm1::SetLogToFile(bool on)
{
    const QString folder = StateFolderPath() + u"/logs"_s;
    // When the log folder cannot be created, logging is switched off and the reason shown in panel
    // 1; an empty folder turns the terminal's file log off.
    if (on && !QDir().mkpath(folder)) {
        SetPanelText(1, u"cannot write the terminal log in "_s + folder);
        on = false;
    }
    Terminal->SetLogFolder(on ? folder : QString());
}

int TForm1::VolumePosition() const
{
    return TrackBar1->value();
}

TfrmFileList* TForm1::FileList() const
{
    return FFileList;
}

void TForm1::OpenFileList()
{
    if (!RvComPort1->Connected())
        return;
    // An existing list is shown, restored from minimised and raised instead of opening a second
    // one.
    if (FFileList) {
        FFileList->show();
        FFileList->setWindowState(FFileList->windowState() & ~Qt::WindowMinimized);
        FFileList->raise();
        FFileList->activateWindow();
        return;
    }
    FFileList = new TfrmFileList(*this, *FSd);
    FFileList->show();
    // A new list starts a fresh listing at once and shows its progress.
    FSd->RefreshListing();
    FFileList->ShowListingProgress();
    FFileList->SetPanelText(0, RvComPort1->Connected() ? u"connected"_s : u"disconnected"_s);
}

// --- device detection ----------------------------------------------------------------

void TForm1::StartDeviceDetection()
{
    RvUsbDetector1 = new TRvUsbDetector(this);
    RvUsbDetector1->setObjectName(u"RvUsbDetector1"_s);
    RvUsbDetector1->OnPortArrived = [this](const QString& port) { DetectedPortArrived(port); };
    RvUsbDetector1->OnPortRemoved = [this](const QString& port) { DetectedPortRemoved(port); };
    RvUsbDetector1->OnUsbNodesChanged = [this] { CheckDeviceAccess(); };
    // The port box and the access check run once now; afterwards the detector's callbacks repeat
    // them.
    RefreshPortBox();
    CheckDeviceAccess();
}

void TForm1::RefreshPortBox()
{
    // A USB adapter is offered under its stable by-id name, so the chosen port
    // stays right when the board is plugged into another socket.
    QList<TPortComboBox::Port> ports;
    QStringList listed;
    for (const TRvSerialNode& n : RvUsbDetector1->DeviceSource().serialPorts()) {
        ports.append(n.byId.isEmpty() ? TPortComboBox::Port{n.port, {}}
                                      : TPortComboBox::Port{n.byId, n.port});
        // Listed nodes are remembered so the link's own port list adds only ports the detector did
        // not report.
        listed << n.port;
    }
    // Ports udev does not know (pseudo-terminals, a board simulator's link).
    for (const QString& p : RvComPort1->AvailableComPorts())
        if (!listed.contains(p))
            ports.append({p, {}});
    // ComboBox1 was created as a TPortComboBox in BuildSettingsTab, which makes this cast hold.
    static_cast<TPortComboBox*>(ComboBox1)->SetPorts(ports);
}

void TForm1::DetectedPortRemoved(const QString& port)
{
    // The box is refreshed whether or not the removed port was in use.
    RefreshPortBox();
    // The link may already be down: its worker ends when the device goes.
    if (!FLinkDevice.isEmpty() && port == FLinkDevice)
        FPortVanished = true;
}

void TForm1::DetectedPortArrived(const QString& port)
{
    RefreshPortBox();
    // Reconnects only a device this window lost, not one the user closed, and never while
    // connected or closing.
    if (!FPortVanished || RvComPort1->Connected() || FClosing)
        return;
    // The box may hold a by-id name: it names the arriving node once udev made the link.
    if (DeviceNode(ComboBox1->currentText().trimmed()) != port)
        return;
    // Cleared before the start, so a second arrival of the same node does not restart the timer.
    FPortVanished = false;
    Timer3->setInterval(100);
    Timer3->start();
}

void TForm1::CheckDeviceAccess()
{
    // The hint is shown at most once for this window.
    if (FAccessHintShown)
        return;
    QString device, node;
    for (const TRvUsbNode& n : RvUsbDetector1->DeviceSource().usbDevices()) {
        // The code names these vendor and product pairs USBasp and FT232R; only a node this user
        // cannot open counts.
        const bool usbasp = n.vid == u"16c0"_s && n.pid == u"05dc"_s;
        const bool ft232r = n.vid == u"0403"_s && n.pid == u"6001"_s;
        if ((usbasp || ft232r) && !n.devNode.isEmpty() &&
            !TRvUsbDetector::NodeAccessible(n.devNode)) {
            device = usbasp ? u"USBasp"_s : u"FT232R"_s;
            node = n.devNode;
            break;
        }
    }
    if (device.isEmpty()) {
        // When no USB node qualifies, serial ports of the FT232R pair are checked by their port
        // node.
        for (const TRvSerialNode& n : RvUsbDetector1->DeviceSource().serialPorts()) {
            if (n.vid == u"0403"_s && n.pid == u"6001"_s &&
                !TRvUsbDetector::NodeAccessible(n.port)) {
                device = u"FT232R"_s;
                node = n.port;
                break;
            }
        }
    }
    if (device.isEmpty())
        return;
    FAccessHintShown = true;
    const QString group = TRvUsbDetector::NodeGroup(node);
    // The group advice is left out when the node has no group or its group is root.
    const QString text =
        device + u" found, but "_s + node +
        u" cannot be opened by this user: install the program's udev rules (60-qls-wav.rules) "
        "and plug it in again"_s +
        (group.isEmpty() || group == u"root"_s
             ? QString()
             : u", or join the group \""_s + group + u"\" and log out and in again"_s);
    // The hint is a permanent status bar widget, capped at 320 pixels wide, with the full text as
    // tooltip.
    auto* hint = new QLabel(text, statusBar());
    hint->setObjectName(u"DeviceAccessHint"_s);
    hint->setToolTip(text);
    hint->setMaximumWidth(320);
    statusBar()->addPermanentWidget(hint);
}
