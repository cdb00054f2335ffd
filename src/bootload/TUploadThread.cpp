/*
 * Runs one bootloader action on a worker thread, over a serial port or over UDP to a WiFi module,
 * and reports only through numbered notices. run picks the path. runSerial and runWiFiUpload each
 * reset the target, wait for the BLS prompt and ask for its information, then hand the reply to
 * runTransfer. runTransfer reads the page size, waits for the owner's decision on the target, pads
 * the image and sends one page per request. runWiFiSearch instead broadcasts a keyword, collects
 * the modules that answer and queries each one on its own thread. Every run ends with Finished,
 * then OnEnd.
 */
#include "bootload/TUploadThread.h"

#include "base/TNoticeChannel.h"
#include "base/Utils.h"
#include "bootload/TCheckWiFi.h"
#include "bootload/TIntelHex.h"
#include "bootload/TUdpPort.h"
#include "bootload/TWiFiResults.h"
#include "serial/SerialErrors.h"
#include "serial/TSerialPortDevice.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
// '?' is what waitPrompt looks for, and 0x40 is the byte waitPageRequest takes as the request for
// the next page.
constexpr char PromptByte = '?';
constexpr char PageRequest = 0x40;
// FFailures is reset once, before the first page, so this bounds the fruitless waits of the whole
// upload: 51 waits of 200 ms, about 10 s in all, not 10 s per page.
constexpr int MaxPageWaitFailures = 50;
// A line that keeps talking without a prompt (an application printing) ends the wait here.
constexpr int PromptWaitLimitMs = 10000;

// Control characters and spaces off both ends.
QString trimControls(const QString& s)
{
    // Every code unit up to 0x20 counts, so CR, LF, NUL, tabs and spaces all go; text made only of
    // them comes back empty.
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// Base 10 only: empty text, text such as "9600x" or a value out of int range gives the fallback.
int decimalOr(const QString& text, int fallback)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : fallback;
}

// A flash address as a BLS or a header writes it: "0x7C00", or decimal.
std::optional<qint64> addressValue(const QString& text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // "0x100" gives 256 and "256" gives 256; a bare "0x", other text or a negative value gives
    // nullopt.
    const qint64 v = t.startsWith(u"0x"_s, Qt::CaseInsensitive) ? t.mid(2).toLongLong(&ok, 16)
                                                                : t.toLongLong(&ok, 10);
    return ok && v >= 0 ? std::optional<qint64>(v) : std::nullopt;
}
} // namespace

// The header is parsed once here. The owner's flag is cleared, and run sets it again on its way
// out.
TUploadThread::TUploadThread(TNoticeChannel* notices, const QString& header,
                             std::atomic<bool>* canClose, PortFactory portFactory)
    : FNotices(notices), FHeader(TBootHeader::Parse(header)), FCanClose(canClose),
      FPortFactory(std::move(portFactory))
{
    if (FCanClose)
        FCanClose->store(false);
}

TUploadThread::~TUploadThread()
{
    // Both the flag and the interruption request end a wait in progress; wait() joins the thread
    // before the members it uses are destroyed.
    Stop = true;
    requestInterruption();
    wait();
    (void)FRunEnd.Seen();
}

QString TUploadThread::ElapsedText(qint64 ms)
{
    // Minutes are taken modulo 60: 3725042 ms gives "02 m 05 s 042 ms", with the hour dropped.
    const qint64 minutes = (ms / 60000) % 60;
    const qint64 seconds = (ms / 1000) % 60;
    const qint64 millis = ms % 1000;
    return u"%1 m %2 s %3 ms"_s.arg(minutes, 2, 10, QChar(u'0'))
        .arg(seconds, 2, 10, QChar(u'0'))
        .arg(millis, 3, 10, QChar(u'0'));
}

bool TUploadThread::stopRequested() const
{
    return Stop.load() || isInterruptionRequested();
}

void TUploadThread::post(int code, const QString& text, qint32 number)
{
    if (FNotices)
        FNotices->Post(code, text, number);
}

void TUploadThread::failWith(const QString& text, int code)
{
    post(BootNotice::Status, text, code);
    post(BootNotice::ActionStatus, QString(), -1);
}

void TUploadThread::failWithPort(ISerialPort& port)
{
    // A write that failed with no error recorded is still reported, as EIO with a plain text.
    const int code = port.lastError() != 0 ? port.lastError() : EIO;
    const QString desc =
        port.lastError() != 0 ? port.lastErrorDesc() : u"the port did not take the data"_s;
    // A socket's error text names itself.
    if (UseVORIN_WIFI) {
        failWith(desc, code);
        return;
    }
    // Serial errors are prefixed with the port name from ComPort.
    failWith(u"Port "_s + ComPort + u" error # "_s + desc, code);
}

void TUploadThread::run()
{
    const TRunEndMark::Scope endMark(FRunEnd);
    // The WiFi path keeps the highest priority; the serial path drops to high before it opens its
    // port.
    setPriority(QThread::HighestPriority);
    std::unique_ptr<ISerialPort> port;
    try {
        if (UseVORIN_WIFI) {
            runWiFi();
        } else {
            setPriority(QThread::HighPriority);
            // Without a factory, a TSerialPortDevice is created.
            port = FPortFactory ? FPortFactory() : std::make_unique<TSerialPortDevice>();
            runSerial(*port);
        }
    } catch (const std::exception& e) {
        failWith(u"UART_Bootloader Thread exception error: "_s + QString::fromLocal8Bit(e.what()),
                 -200);
    } catch (...) {
        failWith(u"UART_Bootloader Thread exception error: unknown fault"_s, -200);
    }
    // The serial port is closed here on every path, including after an exception; the WiFi socket
    // lives only inside runWiFi.
    if (port)
        port->close();
    // The flag is set before Finished is posted, so the owner already finds it set when that
    // notice arrives.
    if (FCanClose)
        FCanClose->store(true);
    post(BootNotice::Finished);
    if (FNotices && OnEnd)
        FNotices->PostCall(OnEnd);
}

bool TUploadThread::waitPrompt(ISerialPort& port, int limit)
{
    // Each poll waits up to 100 ms. The first poll that finds nothing readable drops the limit to
    // 35, so a silent line ends after 36 polls, about 3.6 s. Any nonzero byte resets the count, so
    // a line that keeps talking is waited on until PromptWaitLimitMs. The limit passed in counts
    // only polls that read a zero byte or fail the read.
    int polls = 0;
    const QDeadlineTimer promptDeadline(PromptWaitLimitMs);
    do {
        if (port.canRead(100)) {
            const int b = port.readByte(100);
            if (b == PromptByte)
                return true;
            if (b > 0)
                polls = 0;
        } else {
            limit = 35;
        }
        ++polls;
    } while (polls <= limit && !promptDeadline.hasExpired());
    return false;
}

bool TUploadThread::waitPageRequest(ISerialPort& port)
{
    for (;;) {
        // A negative result is a timeout or a port error; any byte other than the request also
        // counts as a failed wait.
        const int b = port.readByte(200);
        if (b == PageRequest)
            return true;
        // The stop request is checked after every read, so it takes effect within one 200 ms wait.
        if (stopRequested()) {
            post(BootNotice::ActionStatus, QString(), -1);
            return false;
        }
        // A port that is gone ends the transfer now instead of after 50 waits.
        if (b < 0 && port.lastError() != 0 && port.lastError() != SerialError::Timeout) {
            failWithPort(port);
            return false;
        }
        if (b < 0 && !port.checkHealth()) {
            failWithPort(port);
            return false;
        }
        // The count also grows on stray bytes, and it is never cleared between pages.
        if (++FFailures > MaxPageWaitFailures) {
            failWith(u"Timeout"_s, -200);
            return false;
        }
    }
}

void TUploadThread::runSerial(ISerialPort& port)
{
    // 1. The image.
    QByteArray image = !WsadBin.isEmpty() ? WsadBin : TIntelHex::DigitsToBytes(WsadHex);
    msleep(50);

    // 2. Open and configure, three attempts.
    const int baud = decimalOr(BaudRate, 9600);
    // Each failed attempt closes the port and pauses 500 ms; the third failure reports the port's
    // own error. The write timeout is 1 s while opening and 5 s afterwards.
    for (int attempt = 1;; ++attempt) {
        port.setWriteTimeout(1000);
        if (port.open(ComPort) && port.configure(baud, 8, 'N', 1, false, false))
            break;
        if (attempt == 3) {
            failWithPort(port);
            return;
        }
        port.close();
        msleep(500);
    }
    port.setWriteTimeout(5000);
    // Each page request is one byte: a bridge holding it for its latency timer
    // would add that time to every page.
    port.setLowLatency();

    // 3. A stop before anything is sent.
    if (stopRequested()) {
        post(BootNotice::ActionStatus, QString(), -1);
        return;
    }

    // 4. Hardware reset pulses.
    if (ResetDTR) {
        port.setDTR(false);
        msleep(5);
        port.setDTR(true);
    }
    if (ResetRTS) {
        port.setRTS(false);
        msleep(5);
        port.setRTS(true);
    }

    // 5. Soft reset of the running application.
    if (UseSoftReset) {
        if (UseBluetooth)
            msleep(2000);
        QByteArray cmd = ToWire(SoftResetCmd.trimmed());
        if (UseCRinRSTcommand)
            cmd += '\r';
        port.write(cmd);
    }

    // 6. The prompt: a talking line keeps the wait open, a silent one ends it
    // after about 3.6 s.
    if (!waitPrompt(port, 10)) {
        // No prompt: a status with -100, the _check_bls action and ActionStatus -1.
        post(BootNotice::Status, ComPort + u" - no response from BLS"_s, -100);
        post(BootNotice::Action, QString(), _check_bls);
        post(BootNotice::ActionStatus, QString(), -1);
        return;
    }

    // 7. The information exchange.
    QString reply;
    msleep(50);
    // "u" and then the info command go out 50 ms apart. Only the first character of the header's
    // hinfo is sent, or "i" when it is blank. Each write must take every byte and leave no error.
    bool sent = port.write(QByteArrayLiteral("u")) == 1 && port.lastError() == 0;
    msleep(50);
    const QByteArray info = ToWire(FHeader.hinfo.isEmpty() ? u"i"_s : FHeader.hinfo.left(1));
    sent = sent && port.write(info) == info.size() && port.lastError() == 0;
    // The reply is gathered only when something arrives within 2 s, then for at most 5 s until the
    // stop marker (hstop, or "*"). The reply is the bytes before the marker. With no marker the
    // reply stays empty, and runTransfer reports a bad page size.
    if (sent && port.canRead(2000)) {
        const QByteArray stop = ToWire(FHeader.hstop.isEmpty() ? u"*"_s : FHeader.hstop);
        QDeadlineTimer deadline(5000);
        QByteArray got;
        qsizetype at = -1;
        while (!deadline.hasExpired()) {
            const QByteArray part =
                port.readAvailable(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
            // An empty read ends the gathering only when the port both reports an error and fails
            // its health check; otherwise the deadline decides.
            if (part.isEmpty() && port.lastError() != 0 && !port.checkHealth())
                break;
            got += part;
            at = got.indexOf(stop);
            if (at >= 0)
                break;
        }
        if (at >= 0)
            reply = FromWire(got.left(at));
    }
    runTransfer(port, image, reply);
}

void TUploadThread::runTransfer(ISerialPort& port, QByteArray& image, QString reply)
{
    // 8. Reading the reply.
    QString infoText;
    QString replyAddress; // the BLS's own, even where the header's is shown
    // The fields follow the header's start marker, comma-separated, in this order: page size,
    // address, microcontroller, clock and version.
    reply = trimControls(reply);
    if (!reply.isEmpty()) {
        QString rest = reply;
        CutField(rest, FHeader.hstart);
        QString page = CutField(rest, u","_s);
        QString address = CutField(rest, u","_s);
        replyAddress = address;
        const QString mcu = CutField(rest, u","_s);
        const QString clock = CutField(rest, u","_s);
        const QString version = CutField(rest, u","_s);
        int pageSize = decimalOr(page, -1);
        // An own header overrides the page size and the address shown, while replyAddress keeps
        // the BLS's address for the size check.
        if (FHeader.bOwnHeader) {
            pageSize = decimalOr(FHeader.hpage, -1);
            address = FHeader.hadr;
        }
        FBLSInfo.PageSize = pageSize;
        // When the page size does not parse, PageSize becomes -1, and the other fields and the
        // info text are left as they were.
        if (pageSize >= 0) {
            FBLSInfo.BLSAddress = address;
            FBLSInfo.Microcontroller = mcu;
            FBLSInfo.F_CPU = clock;
            FBLSInfo.BLSVer = version;
            infoText = reply;
        }
    }

    // 9.
    if (FBLSInfo.PageSize <= 0) {
        failWith(u"ERROR - Bad PageSize from BLS ["_s + infoText + u"]"_s, -101);
        return;
    }

    // 10.
    post(BootNotice::InfoBLS, infoText);
    // A check only wants the information: ActionStatus 0, with no upload.
    if (CheckBLS) {
        post(BootNotice::ActionStatus, QString(), 0);
        return;
    }

    // 11. The target decision, counted in pauses.
    int decision = 1;
    // About 100 pauses of 1 ms each, at least 100 ms, for the owner to write 0 or 1. With no
    // answer in that time, decision stays 1 and the upload stops.
    for (int i = 0; i < 100; ++i) {
        msleep(1);
        const int answer = StopBadTarget.load();
        if (answer == 0 || answer == 1) {
            decision = answer;
            break;
        }
    }

    // 12.
    if (decision == 1) {
        // On a stop, StopBadTarget returns to "no answer".
        StopBadTarget = -1;
        failWith(u"\"Stop Bad Target - "_s + FBLSInfo.Microcontroller + u"\""_s, -112);
        return;
    }

    // 13. Whole pages only.
    const qsizetype pageSize = FBLSInfo.PageSize;
    // A 300-byte image with 128-byte pages: 300 % 128 = 44, so 84 bytes of 0xFF are added, giving
    // 384 bytes, three pages.
    if (image.size() % pageSize != 0)
        image.append(pageSize - image.size() % pageSize, '\xFF');
    const qsizetype total = image.size();

    // Pages go from address 0 upward: one that reaches the BLS's start would
    // overwrite the bootloader. The lower of the two addresses counts.
    std::optional<qint64> blsStart;
    QString blsStartText;
    // The header's address counts only with an own header. Text that does not parse is skipped,
    // and with no address at all the check is not made.
    for (const QString& text : {FHeader.bOwnHeader ? FHeader.hadr : QString(), replyAddress}) {
        const std::optional<qint64> at = addressValue(text);
        if (at && (!blsStart || *at < *blsStart)) {
            blsStart = at;
            blsStartText = text.trimmed();
        }
    }
    // With the BLS at 256, a 384-byte image fails, while a 256-byte image passes, since its last
    // byte sits at 255.
    if (blsStart && total > *blsStart) {
        failWith(u"ERROR - Image too big for the BLS [%1 bytes, BLS at %2]"_s.arg(total).arg(
                     blsStartText),
                 BootCode::ImageReachesBLS);
        return;
    }
    post(BootNotice::UploadStart, QString(), static_cast<qint32>(total));

    // 14. Drain what the BLS has said so far.
    port.readAvailable(port.canRead(0) ? 0 : 1000);

    // 15.
    if (port.write(QByteArrayLiteral("w")) != 1 || port.lastError() != 0) {
        failWithPort(port);
        return;
    }
    FStart.start();
    FFailures = 0;
    FBytesSent = 0;

    // 16. One page per request.
    qsizetype offset = 0;
    while (offset < total) {
        if (stopRequested()) {
            post(BootNotice::ActionStatus, QString(), -1);
            return;
        }
        if (!waitPageRequest(port))
            return;
        // Each page goes out as a 0x01 byte followed by exactly pageSize bytes of the padded
        // image.
        QByteArray frame(1, '\x01');
        frame += image.mid(offset, pageSize);
        // A page the port did not take is a failed upload, never an OK.
        if (port.write(frame) != frame.size() || port.lastError() != 0) {
            failWithPort(port);
            return;
        }
        offset += pageSize;
        FBytesSent += pageSize;
        // An integer percentage: 256 of 384 bytes gives 66.
        FProgress = static_cast<int>(FBytesSent * 100 / total);
        post(BootNotice::Progress, ElapsedText(FStart.elapsed()), FProgress);
    }

    // 17. The BLS asks again only once the last page is in its flash.
    if (total > 0 && !waitPageRequest(port))
        return;
    // A single zero byte ends the upload, and only after it is taken is UploadOK posted.
    if (port.write(QByteArray(1, '\0')) != 1 || port.lastError() != 0) {
        failWithPort(port);
        return;
    }
    post(BootNotice::UploadOK);
    post(BootNotice::ActionStatus, QString(), 0);
}

void TUploadThread::runWiFi()
{
    QByteArray image = !WsadBin.isEmpty() ? WsadBin : TIntelHex::DigitsToBytes(WsadHex);
    TUdpPort socket;
    // Socket waits check for a stop request, so a stop cuts a wait short.
    socket.setCancel([this] { return stopRequested(); });
    if (!socket.open(LocalIP)) {
        failWith(u"WiFi error # "_s + socket.lastErrorDesc(), socket.lastError());
        return;
    }
    // A module search posts its own error as a status with -201 and no ActionStatus; run still
    // posts Finished afterwards.
    if (GetWiFiList) {
        try {
            runWiFiSearch(socket);
        } catch (const std::exception& e) {
            post(BootNotice::Status,
                 u"GetWiFiModulesList Thread exception error: "_s +
                     QString::fromLocal8Bit(e.what()),
                 -201);
        }
        return;
    }
    try {
        runWiFiUpload(socket, image);
    } catch (const std::exception& e) {
        failWith(u"UDP Thread exception error: "_s + QString::fromLocal8Bit(e.what()), -202);
    }
}

void TUploadThread::runWiFiUpload(TUdpPort& socket, QByteArray& image)
{
    // 3.
    if (stopRequested()) {
        post(BootNotice::ActionStatus, QString(), -1);
        return;
    }

    // 4. The module's data port.
    if (RemoveWhiteSpace(RemotePort).isEmpty() || !TUdpPort::IsPort(RemotePort)) {
        failWith(u"Missing or bad Port"_s, -200);
        return;
    }
    if (!TUdpPort::IsIPv4(RemoteIP)) {
        failWith(u"Missing or bad IP address"_s, -200);
        return;
    }
    // Both texts were checked above, so the result needs no test.
    socket.setDestination(RemoteIP, RemotePort);

    // 5. A lone CR first clears whatever half line the module's serial side holds.
    if (UseSoftReset) {
        QByteArray cmd = ToWire(SoftResetCmd.trimmed());
        if (UseCRinRSTcommand)
            cmd += '\r';
        if (socket.write(QByteArrayLiteral("\r")) != 1) {
            failWith(socket.lastErrorDesc(), socket.lastError());
            return;
        }
        msleep(100);
        if (socket.write(cmd) != cmd.size()) {
            failWith(socket.lastErrorDesc(), socket.lastError());
            return;
        }
    }

    // 6.
    if (!waitPrompt(socket, 100)) {
        post(BootNotice::Status, RemoteIP + u":"_s + RemotePort + u" - no response from BLS"_s,
             -100);
        post(BootNotice::Action, QString(), _check_bls);
        post(BootNotice::ActionStatus, QString(), -1);
        return;
    }

    // 7. The information exchange, without pauses; the reply may span datagrams.
    const QByteArray info = ToWire(FHeader.hinfo.isEmpty() ? u"i"_s : FHeader.hinfo.left(1));
    const bool sent =
        socket.write(QByteArrayLiteral("u")) == 1 && socket.write(info) == info.size();
    QString reply;
    if (sent) {
        // Up to 2 s for the first data; the loop below then runs on its own 1 s deadline, whatever
        // this wait found.
        socket.canRead(2000);
        const QByteArray stop = ToWire(FHeader.hstop.isEmpty() ? u"*"_s : FHeader.hstop);
        const QDeadlineTimer deadline(1000);
        QByteArray got;
        qsizetype at = -1;
        while (at < 0 && !deadline.hasExpired()) {
            const QByteArray part = socket.receiveDatagram(
                static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
            // An empty result with an error recorded, a timeout included, ends the gathering
            // early.
            if (part.isEmpty() && socket.lastError() != 0)
                break;
            got += part;
            at = got.indexOf(stop);
        }
        if (at >= 0)
            reply = FromWire(got.left(at));
    }
    runTransfer(socket, image, reply);
}

void TUploadThread::runWiFiSearch(TUdpPort& socket)
{
    // 1. The keyword to every module.
    QString keyword = WifiPassword.trimmed();
    if (keyword.isEmpty())
        keyword = WiFiDefaultKeyword();
    WifiPassword = keyword;
    // The keyword goes to BroadcastAddress on port 48899, the same port the queries below use.
    if (!socket.setDestination(BroadcastAddress, u"48899"_s)) {
        failWith(u"WiFi error # "_s + socket.lastErrorDesc(), socket.lastError());
        return;
    }
    // A send that fails throws, and runWiFi turns that into a status with -201.
    if (socket.write(ToWire(keyword)) < 0)
        throw std::runtime_error(socket.lastErrorDesc().toStdString());

    // 2. Replies until 600 ms pass without one.
    ModsList.clear();
    QStringList addresses;
    int emptyPolls = 0;
    // Each poll waits 100 ms. Six empty polls in a row, about 600 ms, end the collection, and any
    // reply resets the count.
    while (!stopRequested()) {
        if (!socket.canRead(100)) {
            if (++emptyPolls > 5)
                break;
            continue;
        }
        emptyPolls = 0;
        const QByteArray d = socket.receiveDatagram(1000);
        if (d.isEmpty())
            continue;
        // ModsList keeps the first and third fields as "first,third", and addresses keeps the
        // first. A reply with fewer than three fields throws, which ends the search.
        const QStringList f = FromWire(d).split(u',');
        if (f.size() < 3)
            throw std::runtime_error("a module reply with fewer than three fields");
        ModsList << f.at(0) + u',' + f.at(2);
        addresses << f.at(0);
    }

    // 3. One query per answer, all at once.
    const auto results = std::make_shared<TWiFiResults>(addresses.size());
    std::vector<std::unique_ptr<TCheckWiFi>> queries;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        auto q = std::make_unique<TCheckWiFi>(results, i, nullptr);
        q->RemoteIP = addresses.at(i);
        q->RemotePort = u"48899"_s;
        q->FWifiPassword = keyword;
        q->start(QThread::NormalPriority);
        queries.push_back(std::move(q));
    }

    // 4. 31 looks, 100 ms apart. Ending the table drops results that come
    // later; the queries still running are interrupted and joined.
    bool complete = false;
    // Up to 31 looks, about 3.1 s. When no module answered, the table is empty and never complete,
    // so the search reports a timeout.
    for (int look = 1; look <= 31 && !stopRequested(); ++look) {
        if (results->Complete()) {
            complete = true;
            break;
        }
        msleep(100);
    }
    // The table is ended before the queries are destroyed, so a query that finishes during
    // teardown cannot write into it.
    const QStringList info = results->End();
    queries.clear();
    if (!complete) {
        post(BootNotice::Status, u"Get WiFi modules list - Timeout"_s, -200);
        return;
    }

    // 5. Address, port, protocol, mode, baud rate, name.
    for (qsizetype i = 0; i < ModsList.size(); ++i) {
        // A query that answered "error" removes its module from the list; the text of any other
        // result is inserted right after the comma that follows the address.
        if (info.at(i) == u"error"_s) {
            ModsList[i] = u"error"_s;
            continue;
        }
        const qsizetype comma = ModsList.at(i).indexOf(u',');
        ModsList[i].insert(comma + 1, info.at(i));
    }
    ModsList.removeAll(u"error"_s);

    // 6.
    std::sort(ModsList.begin(), ModsList.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    post(BootNotice::WiFiList, ModsList.join(u"\r\n"_s), static_cast<qint32>(ModsList.size()));
}
