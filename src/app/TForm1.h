#pragma once

#include "base/IUpdateChecker.h"
#include "gui/IMainWindowLink.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QToolButton;
class TCommandHistory;
class TPaintThrottle;
class TPressPicture;
class TReceivedLink;
class TRvComPort;
class TRvFormSR;
class TRvUsbDetector;
class TSdPortLink;
class TSdSession;
class TTerminalLog;
class TUpdateInfo;
class TUpdateWizard;
class TfrmFileList;
class TfrmFirmwareUpload;
class IFtdiLibrary;
class IDeviceSource;

// The main window: header, the four tabs, the status bar with its three button
// panels, the one serial link and the handler of everything the board sends.
class TForm1 : public QMainWindow, public IMainWindowLink
{
    Q_OBJECT
public:
    struct Options
    {
        // Pre-fills the port box for this run only (nothing is stored).
        QString port;
        // Null: a checker that never finds a newer version.
        std::shared_ptr<IUpdateChecker> updateChecker;
        // The firmware page's FTDI chip library; null: the process's own.
        std::shared_ptr<IFtdiLibrary> ftdiLibrary;
        // Where the firmware page reads the machine's devices; null: udev.
        std::shared_ptr<IDeviceSource> firmwareDevices;
    };

    explicit TForm1(const Options& options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Status bar panels 0..2 (null for any other index).
    QToolButton* StatusPanel(int index) const;
    void SetPanelText(int index, const QString& text);
    QString PanelText(int index) const;

    // IMainWindowLink
    TRvComPort& Link() override { return *RvComPort1; }
    QString PortText() const override;
    void StartConnectTimer() override;
    void StopConnectTimer() override;
    void ToggleLink() override { ConnectDisconnect(); }
    int VolumePosition() const override;

    void ConnectDisconnect();
    void ConnectSelectedPort();
    // The SD card picture or "SD Files" clicked: the explorer, while connected.
    void OpenFileList();

    // The card session: listing, download, receive folder, open after read.
    TSdSession& SdSession() { return *FSd; }
    // The SD explorer while it exists, else null.
    TfrmFileList* FileList() const;
    // Ends with a separator.
    QString ProgramFolder() const { return FProgramFolder; }
    bool Closing() const { return FClosing; }
    // The firmware page, moved into the "Firmware" tab at the first tab change.
    void SetFirmwarePage(QWidget* page) { FirmwarePage = page; }
    // The firmware page the window creates, hidden, right after itself.
    TfrmFirmwareUpload* FirmwareUpload() const { return FFirmwareUpload; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // --- event handlers ---------------------------------------------------------
    void RvComPort1RxString(QObject* Sender, const QByteArray& ABuf);
    void RvComPort1SendStr(QObject* Sender, const QString& AString);
    void RvComPort1Connected(QObject* Sender);
    void RvComPort1Disconnected(QObject* Sender);
    void RvComPort1ComError(QObject* Sender, int Error, const QString& Desc);

    // The reply step for "+GCFG:"; S without white space.
    void GcfgReply(const QString& S);

    QWidget* BuildHeader();
    QWidget* BuildPlayerTab();
    QWidget* BuildSettingsTab();
    QWidget* BuildTerminalTab();
    void BuildStatusBar();
    void ApplyUpdateAnswer();
    void ShowUpdateAnswer(const IUpdateChecker::Answer& answer);
    void RunUpdateWizard();
    void ReplyStep(const QByteArray& ABuf);
    void ScrollTerminal();
    void SetSliderSilently(int position);
    void PressLook(TPressPicture* picture, bool down);
    void SendAtCommand();
    void ChooseRxFolder();
    void Timer3Timer();
    void SaveButtonClick();
    void PageChanged();
    // Usability additions: the command history, the terminal's switches, the
    // hint for clicks while the link is down, the receive folder typed in.
    bool LinkUpOrHint();
    void ApplyRxFolder();
    void BuildTerminalOptions(QWidget* tab, QBoxLayout* layout);
    void SetLogToFile(bool on);
    QString ResolvedPortText();

    TRvComPort* RvComPort1 = nullptr;
    TRvFormSR* RvFormSR1 = nullptr;
    QTimer* Timer1 = nullptr; // volume send, 50 ms
    QTimer* Timer2 = nullptr; // configuration query, 500 ms after connecting
    QTimer* Timer3 = nullptr; // connect timer
    std::unique_ptr<TSdPortLink> FSdLink;
    std::unique_ptr<TSdSession> FSd;
    QPointer<TfrmFileList> FFileList;
    QWidget* FirmwarePage = nullptr;
    TfrmFirmwareUpload* FFirmwareUpload = nullptr;
    QString FProgramFolder;
    bool FClosing = false;
    std::shared_ptr<IUpdateChecker> FUpdateChecker;
    std::shared_ptr<const TUpdateInfo> FUpdateInfo; // the newer release, when known
    QPointer<TUpdateWizard> FUpdateWizard;
    QString FLinkError; // why the last attempt failed, until the next one
    int FLastVolume = 0;
    bool FSliderTag = false;
    bool FUpdateAsked = false;
    bool FLinkLoaded = false;
    bool FNewerVersion = false;

    QTabWidget* PageControl1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label14 = nullptr;
    QLineEdit* edRxBinFilesFolder = nullptr;
    QPushButton* btnSetRxBinFolder = nullptr;
    QLabel* lbRxBin = nullptr;
    QLabel* lbBinRxBytes = nullptr;
    TTerminalLog* Terminal = nullptr;
    QWidget* FFirmwareTab = nullptr;
    QToolButton* FPanels[3] = {};
    QLineEdit* edWavName = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QLabel* lbPlay = nullptr;
    QLabel* lbLinesCnt = nullptr;
    QLineEdit* edAtCMD = nullptr;
    TPaintThrottle* FTerminalPaint = nullptr;
    std::unique_ptr<TCommandHistory> FHistory;
    QCheckBox* FBinHex = nullptr;

    // --- device detection: the port box follows hot-plug, the link comes back
    // after an unplug, a hint when a device node cannot be opened ------------------
    TRvUsbDetector* RvUsbDetector1 = nullptr;
    void StartDeviceDetection();
    void RefreshPortBox();
    void DetectedPortArrived(const QString& port);
    void DetectedPortRemoved(const QString& port);
    void CheckDeviceAccess();
    QString FLinkDevice;        // the device node under the link's port name while connected
    bool FPortVanished = false; // the link went down because its port was unplugged
    bool FAccessHintShown = false;
    TReceivedLink* lbReceived = nullptr; // where the last complete download went
};
