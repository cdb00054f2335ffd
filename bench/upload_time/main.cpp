// The carried firmware through the virtual board at 115200 baud with a 4.5 ms
// page write, against the least time the same exchange can take: over the
// board's pty, and through its virtual WiFi module on a loopback address.
#include "bootload/TRvBootload.h"
#include "firmware/TmxStorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
constexpr int Baud = 115200;
constexpr int PageDelayUs = 4500;
constexpr int PageSize = 128;
const QByteArray Info = "*64,0x7C00,atmega328p,24000000,1&";

void say(const QString& s)
{
    std::printf("%s\n", s.toUtf8().constData());
    std::fflush(stdout);
}

// Loopback only: a 127.A.B.x of this process, so nothing leaves the machine.
QString moduleAddress()
{
    const qint64 pid = QCoreApplication::applicationPid();
    return u"127.%1.%2.5"_s.arg(1 + pid / 250 % 250).arg(pid % 250);
}

// One upload; the time from UploadBIN to its end, or nothing when it failed.
std::optional<double> uploadOnce(const QByteArray& fw, bool wifi)
{
    QStringList args{u"--baud"_s, QString::number(Baud), u"--bls-page-delay-us"_s,
                     QString::number(PageDelayUs)};
    if (wifi)
        args << u"--wifi-module"_s << moduleAddress() << u"--wifi-search"_s << moduleAddress();
    QProcess board;
    board.start(QStringLiteral(QLSWAV_BOARD), args);
    if (!board.waitForStarted(5000)) {
        say(u"cannot start the virtual board"_s);
        return std::nullopt;
    }
    while (!board.canReadLine() && board.waitForReadyRead(5000)) {
    }
    const QString where = QString::fromLocal8Bit(board.readLine().trimmed());

    TRvBootload b;
    QString failure;
    QEventLoop loop;
    b.OnStatus = [&failure](const QString& t, int code) {
        if (code != 0)
            failure = t;
    };
    if (wifi) {
        b.UseVORIN_WIFI = true;
        b.SetRemoteIP(where.section(u':', 0, 0));
        b.SetRemotePort(where.section(u':', 1));
        b.OnWiFiConnect = [&loop](bool) { loop.quit(); };
        b.SetWiFiActive(true);
        loop.exec();
        if (!b.WiFiActive()) {
            say(u"no WiFi connection: "_s + failure);
            return std::nullopt;
        }
    } else {
        b.ComPort = where;
        b.Baudrate = u"115200"_s;
    }
    b.SetOwnerHeader(u"!,*,&,128,0x7C00,"_s);
    b.SetWsadBIN(fw);
    int status = -1;
    b.OnActionEnd = [&](TMBaction, int s) {
        status = s;
        loop.quit();
    };
    QElapsedTimer t;
    t.start();
    b.UploadBIN();
    loop.exec();
    const double secs = t.nsecsElapsed() / 1e9;
    board.terminate();
    board.waitForFinished(3000);
    if (status != 0) {
        say(u"upload failed: "_s + failure);
        return std::nullopt;
    }
    return secs;
}

// Best time over the runs.
std::optional<double> best(const QByteArray& fw, bool wifi, int runs)
{
    std::optional<double> b;
    double sum = 0;
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> secs = uploadOnce(fw, wifi);
        if (!secs)
            return std::nullopt;
        say(u"%1 run %2: %3 s"_s.arg(wifi ? u"wifi"_s : u"serial"_s)
                .arg(i + 1)
                .arg(*secs, 0, 'f', 3));
        b = b ? std::min(*b, *secs) : *secs;
        sum += *secs;
    }
    say(u"%1 mean %2 s"_s.arg(wifi ? u"wifi"_s : u"serial"_s).arg(sum / runs, 0, 'f', 3));
    return b;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    TmxStorage store;
    const QByteArray fw = store.ItemByName(u"QLS-WAV.bin"_s)->GetAsStream()->readAll();
    const qint64 pages = (fw.size() + PageSize - 1) / PageSize;

    // The bound: every byte each way at 10 bits, every page write, and the
    // pauses the protocol prescribes. Serial: 50 ms before opening, 50 ms
    // before and after "u", the 1000 ms drain that finds nothing waiting.
    // WiFi: the lone CR and 100 ms before the reset command, the same drain.
    const qint64 toBoard = 8 /* AT+RST?\r */ + 1 + 1 + 1 /* u ! w */ + pages * (1 + PageSize) + 1;
    const qint64 toHost = 1 /* ? */ + Info.size() + pages + 1 /* @ per page and after the last */;
    const double line = double(toBoard + toHost) * 10.0 / Baud + pages * PageDelayUs / 1e6;
    const double bound = line + 0.050 + 0.100 + 1.000;
    const double wifiBound = line + 10.0 / Baud /* the lone CR */ + 0.100 + 1.000;

    const std::optional<double> serial = best(fw, false, runs);
    const std::optional<double> wifi = best(fw, true, runs);
    if (!serial || !wifi)
        return 1;
    say(u"image %1 bytes, %2 pages"_s.arg(fw.size()).arg(pages));
    say(u"RESULT upload_s=%1 bound_s=%2 ratio=%3 wifi_upload_s=%4 wifi_bound_s=%5 wifi_ratio=%6"_s
            .arg(*serial, 0, 'f', 3)
            .arg(bound, 0, 'f', 3)
            .arg(*serial / bound, 0, 'f', 3)
            .arg(*wifi, 0, 'f', 3)
            .arg(wifiBound, 0, 'f', 3)
            .arg(*wifi / wifiBound, 0, 'f', 3));
    return 0;
}
