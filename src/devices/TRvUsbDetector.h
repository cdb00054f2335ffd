#pragma once

#include "devices/DeviceInfo.h"
#include "devices/IDeviceSource.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Tells its owner when USB devices, serial ports and removable volumes come and
// go, recognises USBasp programmers and lists ports and volumes. Notifications
// come from a udev monitor read on the creating (main) thread; the slower
// descriptions run later from the event loop, never inside the notification.
class TRvUsbDetector : public QObject
{
    Q_OBJECT
public:
    using QueryFunction = std::function<void(const QString& query, QStringList& lines)>;

    // Without a source the machine's devices are read through udev. `listen`
    // false: no monitor (listings only).
    explicit TRvUsbDetector(QObject* parent = nullptr, std::shared_ptr<IDeviceSource> source = {},
                            bool listen = true);
    ~TRvUsbDetector() override;

    // The maker's USB identification string: the serial number of the maker's
    // own USBasp programmers.
    static const QString MakerUsbId;

    std::function<void(QObject* Sender, const QString& ComPort, int inout)> OnComDetect;
    std::function<void(QObject* Sender, const QString& Volume, int inout)> OnVolumeDetect;
    std::function<void(QObject* Sender, const QString& UsbName, const QString& vid,
                       const QString& pid, int inout)>
        OnUsbDetect;
    std::function<void(QObject* Sender, const QList<TRvComInfo>& RvComInfo, int count)>
        OnNewComInfo;
    std::function<void(QObject* Sender, const QList<TRvVolInfo>& RvVolInfo, int count)>
        OnNewVolInfo;

    // For components that follow the hardware (the FT232R layer, the firmware
    // page, the port box): a serial device node appeared / went, and USB
    // device nodes were added or removed. Raised after the events above.
    std::function<void(const QString& port)> OnPortArrived;
    std::function<void(const QString& port)> OnPortRemoved;
    std::function<void()> OnUsbNodesChanged;

    QString ComPort; // the port of the last port notification
    QList<TRvVolInfo> RvAllVolInfo;
    QList<TRvComInfo> RvComInfo;

    void CheckUSBasp();
    void GetAvailableComPorts(QList<TRvPortItem>& Ports, bool WithNames);
    int GetAvailableComPortsEx();
    int GetAvailableVolumens();
    static void SplitStr(const QString& Source, const QString& Delimiter,
                         QStringList& DelimitedList);

    // The device-change handler; the monitor feeds it, tests may too.
    void HandleDeviceEvent(const TRvDeviceEvent& event);

    // The deferred descriptions and the volume parse behind them.
    void GetNewComInfo(const QString& port);
    void GetNewVolInfo(const QString& name);
    int ParseVolumeText(const QString& text, QString filter);

    // The management queries; the udev-backed provider unless replaced.
    void SetQueryFunction(QueryFunction query);
    IDeviceSource& DeviceSource() { return *FSource; }

    bool Listening() const { return FNotifier != nullptr; }
    QStringList ArrivalNames() const { return FLastArrivalAName; }
    // Whether this user may open a device node for reading and writing.
    static bool NodeAccessible(const QString& devNode);
    // The group owning a device node (for the user to join), empty when unknown.
    static QString NodeGroup(const QString& devNode);
    // A port's number: the trailing digits of its name, -1 without any.
    static int PortNumber(const QString& port);
    // "Serial com port", "Virtual com port", "Bluetooth com port" or the driver's name.
    static QString PortKind(const TRvSerialNode& node);
    // The name a USB device is reported under: USBasp programmers by their label.
    static QString UsbName(const QString& vid, const QString& pid, const QString& name);

private:
    void StartMonitor();
    void MonitorReadable();
    void PostDeferred(const QString& work);
    void RunDeferred(const QString& work);
    void Message(const QString& text);
    QList<TRvComInfo> ParsePortLines(const QStringList& lines, const QString& port,
                                     const QString& arrival, bool* found);

    // Keeps one snapshot of the devices while an operation's queries run.
    class Session
    {
    public:
        explicit Session(TRvUsbDetector& d);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

    private:
        TRvUsbDetector& FDetector;
        bool FOwner;
    };

    std::shared_ptr<IDeviceSource> FSource;
    std::shared_ptr<IDeviceSource> FSessionSource;
    QueryFunction FQuery;
    QStringList FLastArrivalAName;
    QList<TRvVolInfo> FRvVolInfo;
    int FdiskCounter = 0;
    QStringList FVolCaptions; // caption of the drive behind each FRvVolInfo entry

    udev* FUdev = nullptr;
    udev_monitor* FMonitor = nullptr;
    QSocketNotifier* FNotifier = nullptr;
    // Removals carry no sysfs attributes: what each add said is kept by path.
    QHash<QString, QString> FUsbNames;
    QHash<QString, bool> FVolumes;
};
