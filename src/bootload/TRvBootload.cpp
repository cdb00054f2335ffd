/*
 * Runs bootloader actions for an owner window. It holds the HEX digits or BIN bytes to upload, the
 * connection settings and at most one TUploadThread worker. Start methods copy the settings into a
 * new worker and run it. Workers and TCheckWiFi queries post coded notices to FNotices, which
 * onNotice routes to the owner's callbacks. The Finished notice tells the close guard the worker
 * has ended; workerEnded, reached through the worker's OnEnd, joins and frees it and then reports
 * OnActionEnd. FCanClose is handed by pointer to each worker and read by the close guard.
 */
#include "bootload/TRvBootload.h"

#include "base/TNoticeChannel.h"
#include "base/TRvCloseGuard.h"
#include "base/Utils.h"
#include "bootload/TCheckWiFi.h"
#include "bootload/TIntelHex.h"

#include <QFile>
#include <QIODevice>
#include <QStringConverter>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

// Takes the first five comma-separated fields in order. An empty header returns a default
// TBootHeader without setting bOwnHeader.
TBootHeader TBootHeader::Parse(const QString& header)
{
    TBootHeader h;
    if (header.isEmpty())
        return h;
    QString rest = header;
    h.hinfo = CutField(rest, u","_s);
    h.hstart = CutField(rest, u","_s);
    h.hstop = CutField(rest, u","_s);
    h.hpage = CutField(rest, u","_s);
    h.hadr = CutField(rest, u","_s);
    h.bOwnHeader = true;
    return h;
}

TRvBootload::TRvBootload(QObject* owner)
    : QObject(owner), FNotices(new TNoticeChannel(this)),
      FGuard(new TRvCloseGuard(owner, u"Wait for RvBootloader Thread end"_s, this))
{
    // Notices from the channel go through onNotice, and the guard asks FCanClose whether the owner
    // may close.
    FNotices->OnNotice = [this](int code, const QString& text, qint32 number) {
        onNotice(code, text, number);
    };
    FGuard->CanClose = [this] { return FCanClose.load(); };
    FGuard->OnWaitThreadEnd = [this] {
        if (OnWaitThreadEnd)
            OnWaitThreadEnd();
    };
}

TRvBootload::~TRvBootload()
{
    // Checks post to our channel: interrupt and join them before it goes.
    FChecks.clear();
    // The close guard should have prevented this; never leave a worker behind.
    if (FWorker) {
        // OnEnd is cleared so the ending worker cannot call workerEnded and reset FWorker while
        // this destructor waits on it.
        FWorker->OnEnd = nullptr;
        FWorker->Stop = true;
        FWorker->requestInterruption();
        FWorker->wait();
        FWorker.reset();
    }
    FWiFiList.clear();
}

void TRvBootload::status(const QString& text, int code)
{
    if (OnStatus)
        OnStatus(text, code);
}

void TRvBootload::SetRemoteIP(const QString& ip)
{
    // While WiFi is connected, a different IP is not stored and only flagged; refused() then
    // blocks actions. Calling again with the current IP clears the flag.
    if (FWiFiActive && ip != FRemoteIP) {
        FChangeIpProblem = true;
        return;
    }
    FRemoteIP = ip;
    FChangeIpProblem = false;
}

void TRvBootload::SetRemotePort(const QString& port)
{
    if (FWiFiActive && port != FRemotePort) {
        FChangePortProblem = true;
        return;
    }
    FRemotePort = port;
    FChangePortProblem = false;
}

void TRvBootload::SetWiFiActive(bool active)
{
    if (!active) {
        if (!FWiFiActive)
            return;
        FWiFiActive = false;
        // The disconnect status is sent only when an OnWiFiConnect handler is set, as in
        // onWiFiCheck.
        if (OnWiFiConnect) {
            OnWiFiConnect(false);
            status(u"WiFi Disconnected"_s, -215);
        }
        return;
    }
    // A blank password falls back to WiFiDefaultKeyword and is stored back into WifiPassword.
    if (WifiPassword.trimmed().isEmpty())
        WifiPassword = WiFiDefaultKeyword();
    // Finished checks are reaped before a new one is added, so FChecks does not keep growing.
    std::erase_if(FChecks, [](const std::unique_ptr<TCheckWiFi>& c) { return c->isFinished(); });
    auto check = std::make_unique<TCheckWiFi>(nullptr, -1, FNotices);
    check->RemoteIP = FRemoteIP;
    // The query always uses port 48899, not FRemotePort.
    check->RemotePort = u"48899"_s;
    check->FWifiPassword = WifiPassword.trimmed();
    // FWiFiActive stays unchanged here; it is set when the check posts its WiFiCheck notice and
    // onWiFiCheck runs.
    check->start();
    FChecks.push_back(std::move(check));
}

void TRvBootload::SetOwnerHeader(const QString& hd)
{
    FOwnerHeader = hd;
    FHeader = TBootHeader::Parse(hd);
}

QByteArray TRvBootload::StreamToString(QIODevice* aStream)
{
    if (!aStream)
        return QByteArray();
    // Random-access devices are rewound so their whole content is read; sequential ones are read
    // from where they are.
    if (!aStream->isSequential())
        aStream->seek(0);
    return aStream->readAll();
}

void TRvBootload::LoadBINfromStream(QIODevice* astream)
{
    FWsadBIN = StreamToString(astream);
    FWsadHEX.clear();
}

void TRvBootload::setHexText(const QByteArray& text)
{
    const TIntelHex::Image image = TIntelHex::Load(text);
    FWsadBIN.clear();
    if (!image.accepted) {
        FWsadHEX.clear();
        status(u"Intel HEX rejected - "_s + image.error, BootCode::HexRejected);
        return;
    }
    // The BLS writes from address 0 on, so the image starts there too.
    FWsadHEX = QByteArray(2 * qsizetype(image.base), 'F') + image.digits;
}

void TRvBootload::LoadHEXfromStream(QIODevice* astream)
{
    setHexText(StreamToString(astream));
}

bool TRvBootload::ReadHexFromFile(const QString& fname)
{
    QFile f(fname);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return false;
    QByteArray raw = f.readAll();
    // A byte-order mark selects the encoding; otherwise one byte is one character.
    if (auto enc = QStringConverter::encodingForData(raw)) {
        QStringDecoder decode(*enc);
        const QString text = decode(raw);
        raw = ToWire(text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text);
    }
    setHexText(raw);
    return true;
}

bool TRvBootload::ReadBinFromFile(const QString& fname)
{
    QFile f(fname);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return false;
    FWsadBIN = f.readAll();
    FWsadHEX.clear();
    return true;
}

// Returns true, after posting a status, when an action must not start. The busy check always
// applies. wifiChecks false skips the connection and IP/port checks, as the module search does.
bool TRvBootload::refused(bool wifiChecks)
{
    if (FWorker) {
        status(u"Thread is Active, try again"_s, -250);
        return true;
    }
    if (!wifiChecks)
        return false;
    if (UseVORIN_WIFI && !FWiFiActive) {
        status(u"WiFi not connected"_s, -200);
        return true;
    }
    if (FChangeIpProblem || FChangePortProblem) {
        status(u"Can't change IP address or port while WiFi is connected!"_s, -200);
        return true;
    }
    return false;
}

void TRvBootload::CheckBLS()
{
    start(_check_bls, true, false, false);
}

void TRvBootload::UploadHEX()
{
    start(_upload, false, true, false);
}

void TRvBootload::UploadBIN()
{
    start(_upload, false, false, true);
}

// The image that is not wanted is handed over empty, and CheckBLS hands over neither, so the
// worker sees only what this action needs.
void TRvBootload::start(TMBaction action, bool check, bool hex, bool bin)
{
    if (refused(true))
        return;
    FAction = action;
    auto worker =
        std::make_unique<TUploadThread>(FNotices, GetOwnerHeader(), &FCanClose, FPortFactory);
    worker->CheckBLS = check;
    worker->UseSoftReset = UseSoftRST;
    worker->ResetDTR = HwRstDTR;
    worker->ResetRTS = HwRstRTS;
    worker->SoftResetCmd = SoftRSTCommand;
    worker->UseCRinRSTcommand = UseCRafterSoftRST;
    worker->WsadHex = hex ? FWsadHEX : QByteArray();
    worker->WsadBin = bin ? FWsadBIN : QByteArray();
    worker->UseVORIN_WIFI = UseVORIN_WIFI;
    // Network fields go to the worker only for WiFi, serial and Bluetooth fields only otherwise.
    if (UseVORIN_WIFI) {
        worker->RemoteIP = FRemoteIP;
        worker->RemotePort = FRemotePort;
        worker->LocalIP = LocalIP;
    } else {
        worker->ComPort = ComPort;
        worker->BaudRate = Baudrate;
        worker->UseBluetooth = UseBluetooth;
    }
    worker->OnEnd = [this] { workerEnded(); };
    // FWorker is set before start, so a second request during the action is refused by refused().
    FWorker = std::move(worker);
    FWorker->start();
}

void TRvBootload::GetWiFiModulesList()
{
    if (refused(false))
        return;
    FAction = _wifi_list;
    auto worker =
        std::make_unique<TUploadThread>(FNotices, GetOwnerHeader(), &FCanClose, FPortFactory);
    // The module search always goes over WiFi, whatever UseVORIN_WIFI says.
    worker->UseVORIN_WIFI = true;
    worker->GetWiFiList = true;
    worker->WifiPassword = WifiPassword;
    worker->LocalIP = LocalIP;
    worker->BroadcastAddress = BroadcastAddress;
    worker->OnEnd = [this] { workerEnded(); };
    FWorker = std::move(worker);
    FWorker->start();
}

void TRvBootload::onNotice(int code, const QString& text, qint32 number)
{
    switch (code) {
    case BootNotice::Progress:
        // Progress is capped at 100 before it reaches the owner.
        if (OnUploadProgress)
            OnUploadProgress(text, std::min(number, 100));
        break;
    case BootNotice::InfoBLS:
        onInfoBLS(text);
        break;
    case BootNotice::Status:
        status(text, number);
        break;
    case BootNotice::UploadOK:
        if (OnUploadOK)
            OnUploadOK();
        break;
    case BootNotice::UploadStart:
        if (OnUploadStart)
            OnUploadStart(number);
        break;
    case BootNotice::Finished:
        // Finished only informs the close guard; the worker is joined and freed by workerEnded
        // through its OnEnd.
        FGuard->WorkerEnded();
        break;
    case BootNotice::WiFiList:
        onWiFiList(text, number);
        break;
    case BootNotice::WiFiCheck:
        onWiFiCheck(number == 1);
        break;
    case BootNotice::ActionStatus:
        FActionStatus = number;
        break;
    case BootNotice::Action:
        // Workers can replace the action that OnActionEnd reports later.
        FAction = static_cast<TMBaction>(number);
        break;
    default:
        break;
    }
}

void TRvBootload::onInfoBLS(const QString& text)
{
    FStopBadTarget = false;
    QString rest = text;
    // Everything up to the header's start field is dropped. The rest is read as page size, BLS
    // address, microcontroller, F_CPU and BLS version, separated by commas.
    CutField(rest, FHeader.hstart);
    TBLSINFO info;
    bool ok = false;
    const QString page = CutField(rest, u","_s);
    info.PageSize = page.toInt(&ok, 10);
    // A page size that is not a decimal number falls back to 128.
    if (!ok)
        info.PageSize = 128;
    info.BLSAddress = CutField(rest, u","_s);
    info.Microcontroller = CutField(rest, u","_s);
    info.F_CPU = CutField(rest, u","_s);
    info.BLSVer = CutField(rest, u","_s);
    // The handler can set StopBadTarget through the reference, and the running worker receives it
    // as 1 or 0.
    if (OnInfoBLS)
        OnInfoBLS(info, FAction, FStopBadTarget);
    if (FWorker)
        FWorker->StopBadTarget = FStopBadTarget ? 1 : 0;
}

void TRvBootload::onWiFiList(const QString& text, int count)
{
    // The list is sized to count, and a negative count gives an empty list. Entries without a
    // matching line stay default, and parsing stops at the first line with fewer than six fields.
    FWiFiList = QList<TWIFIitem>(std::max(0, count));
    const QStringList lines = text.split(u"\r\n"_s);
    for (int i = 0; i < FWiFiList.size() && i < lines.size(); ++i) {
        const QStringList f = lines.at(i).split(u',');
        if (f.size() < 6)
            break;
        FWiFiList[i] = TWIFIitem{f.at(0), f.at(1), f.at(2), f.at(3), f.at(4), f.at(5)};
    }
    // count is passed on as received, even when fewer entries were parsed.
    if (OnGetWiFiList)
        OnGetWiFiList(FWiFiList, count);
}

void TRvBootload::onWiFiCheck(bool found)
{
    std::erase_if(FChecks, [](const std::unique_ptr<TCheckWiFi>& c) { return c->isFinished(); });
    FWiFiActive = found;
    // When the handler is set, a failure posts two statuses: the problem and then "WiFi
    // Disconnected".
    if (!found)
        status(u"WIFI Connection problem"_s, -200);
    if (OnWiFiConnect) {
        OnWiFiConnect(found);
        if (found)
            status(u"WiFi Connected Success"_s, 0);
        else
            status(u"WiFi Disconnected"_s, -215);
    }
}

void TRvBootload::workerEnded()
{
    if (FWorker) {
        // The thread is joined before its object is destroyed.
        FWorker->wait();
        FWorker.reset();
    }
    if (OnActionEnd)
        OnActionEnd(FAction, FActionStatus);
}
