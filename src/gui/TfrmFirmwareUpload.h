#pragma once

#include "bootload/BootloadTypes.h"
#include "bootload/TFirmwareImage.h"
#include "firmware/TProgrammerList.h"
#include "firmware/TmxStorage.h"
#include "programmer/TRvAvrDude.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class IFtdiLibrary;
class IMainWindowLink;
class TRvFT232a;
class IDeviceSource;
class IMainWindowLink;
class TRvUsbDetector;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class TRvBootload;

// The Firmware tab: writes the firmware image through the board's serial
// bootloader (the BLS) and, when the BLS does not answer, writes the
// bootloader itself with a hardware programmer through avrdude, then goes on
// through the new bootloader. It borrows the main window's one serial link for
// the time of a run and gives it back through the connect timer.
class TfrmFirmwareUpload : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        // The FTDI chip library; null: the process's own (tests give a fake).
        std::shared_ptr<IFtdiLibrary> ftdiLibrary;
        // Where the USB detector reads the machine's devices; null: udev.
        std::shared_ptr<IDeviceSource> deviceSource;
    };

    explicit TfrmFirmwareUpload(IMainWindowLink& main, QWidget* parent = nullptr,
                                const Options& options = {});
    ~TfrmFirmwareUpload() override;

    // --- controls, named as the page keeps them -----------------------------
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lbver = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* lbProgCNT = nullptr;
    QPushButton* btnUpload = nullptr;
    QPushButton* btnChooseImage = nullptr; // "..." beside UPLOAD
    QLabel* lbImage = nullptr;             // the image the next upload sends
    QProgressBar* pbarUpload = nullptr;
    QLabel* lbUploadStat1 = nullptr;
    QPlainTextEdit* Memo3 = nullptr;
    QToolButton* btnDetails = nullptr;     // shows the tool's output
    QPlainTextEdit* memoDetails = nullptr; // avrdude's output of the last run

    // --- components ---------------------------------------------------------
    TRvFT232a* RvFT232a = nullptr;
    TRvUsbDetector* RvUsbDetector1 = nullptr;
    TRvBootload* RvBootload1 = nullptr;
    TRvAvrDude* RvAvrDude1 = nullptr;
    TmxStorage mxStorage1;

    QString avrdude_path; // the work folder, ending with a separator
    TMBaction FAction = _none;

    // The image of the next upload: a user's file, or the carried one when
    // `path` is empty. False, with a message box and the choice unchanged,
    // for a file that is refused.
    bool SetImageFile(const QString& path);
    QString ImageFile() const { return FImageFile; }

    // The colour every level of the bar was last given.
    QColor BarColor() const { return FBarColor; }
    const TProgrammerList& Programmers() const { return FProgrammers; }
    // True from the start of an FT232R run until the runner's end: the link
    // must not take the chip from avrdude.
    bool HoldsLink() const { return FHoldLink; }

    // --- entry points -------------------------------------------------------
    void btnUploadClick();
    // A USB device arrived (inout 1) or left.
    void RvUsbDetector1UsbDetect(const QString& UsbName, const QString& vid, const QString& pid,
                                 int inout);
    // An FT232R scan: the ports of its valid chips, in scan order.
    void RvFT232aDetectUSB(const QStringList& chipPorts);

private:
    void BuildLayout();
    void ShowVersion();
    // keepLog: after a hardware run, its result line stays above the upload.
    void SerialPath(bool keepLog = false);
    void HardwarePath();
    void GiveLinkBack();
    void ShowProgrammers();
    void SetBarColor(const QColor& color);
    void SetBarBusy(bool busy);
    void Status(const QString& text);
    void Log(const QString& line);
    void EndRun(); // cursor normal, UPLOAD enabled
    void StopHardwarePath(const QString& why);

    void RvBootload1UploadStart(int size);
    void RvBootload1UploadProgress(const QString& time, int progress);
    void RvBootload1UploadOK();
    void RvBootload1InfoBLS(const TBLSINFO& info, TMBaction action, bool& stop);
    void RvBootload1Status(const QString& description, int code);
    void RvBootload1ActionEnd(TMBaction action, int status);

    void RvAvrDude1Console(const QString& text);
    void RvAvrDude1Progress(int progress);
    void RvAvrDude1NeedFT232RESET();
    void RvAvrDude1ActionEnd(TADaction action, int status);

    IMainWindowLink& FMain;
    TProgrammerList FProgrammers;
    QString FImageFile;
    QByteArray FImage; // the chosen file's bytes; empty: the carried image
    QString FRunEntry; // the programmer of the hardware run under way
    QColor FBarColor;
    bool FHoldLink = false;
};
