// A 64 MiB file read from a pty peer in raw mode through the link and the
// download code, against a plain read of the same bytes from the pty.
#include "BenchPty.h"
#include "base/Utils.h"
#include "sdexplorer/TSdDownload.h"
#include "serial/TRvComPort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Both runs move 64 MiB, which is 67,108,864 bytes. This is also the length the header announces
// and the size the saved file must have.
constexpr qint64 Size = 64LL * 1024 * 1024;

// Writes in chunks of at most 65,536 bytes and moves past partial writes. On an error or a
// zero-byte write it stops without reporting, so any missing bytes show up only as a shortfall on
// the reading side.
void writeAll(int fd, const char* p, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, static_cast<size_t>(std::min<qint64>(n, 65536)));
        if (w <= 0)
            return;
        p += w;
        n -= w;
    }
}

// Sends the header, then repeats the 1 MiB block. The last write is trimmed to Size - sent, so
// exactly Size payload bytes follow the header. With these sizes that is 64 full blocks.
void sendFile(int master, const QByteArray& header, const QByteArray& block)
{
    writeAll(master, header.constData(), header.size());
    for (qint64 sent = 0; sent < Size; sent += block.size())
        writeAll(master, block.constData(), std::min<qint64>(block.size(), Size - sent));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Each byte i is (i * 31) % 256. For example, i = 9 gives 279 % 256 = 23.
    QByteArray block(1 << 20, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 31) % 256);

    // Plain: the bytes read straight from the pty.
    double plainMbps = 0;
    {
        BenchPty pty;
        if (pty.master < 0)
            return 1;
        QElapsedTimer t;
        t.start();
        // The writer needs its own thread. A pty buffers only a little, so writing everything
        // before reading would block.
        std::thread writer(sendFile, pty.master, QByteArray(), block);
        QByteArray buf(65536, '\0');
        qint64 got = 0;
        while (got < Size) {
            const ssize_t n = ::read(pty.slave, buf.data(), static_cast<size_t>(buf.size()));
            if (n <= 0)
                break;
            got += n;
        }
        writer.join();
        // This is decimal MB per second. For example, 67,108,864 bytes in 0.5 s gives 134.2.
        plainMbps = double(got) / 1e6 / (double(t.nsecsElapsed()) / 1e9);
    }

    // The link in raw mode and the download writing to disk.
    double downloadMbps = 0;
    {
        BenchPty pty;
        if (pty.master < 0)
            return 1;
        QTemporaryDir dir(QDir::currentPath() + u"/bench_download_XXXXXX"_s);
        TRvComPort port;
        port.SetComPort(pty.path);
        port.SetBaudRate(u"115200"_s);
        TSdDownload download;
        download.ReceiveFolder = dir.path();
        // The check below looks for the saved file as BIG.BIN in the receive folder, the name
        // given in this command.
        download.CommandSent(u"AT+FREAD=/BIG.BIN,0,1000000000,0"_s);
        QElapsedTimer t;
        bool done = false, complete = false;
        // Until the download is receiving, each line is checked for the header. Once Header
        // reports Started, the port switches to binary, so the payload reaches Data without being
        // split into lines. When Finished holds, binary mode is switched off and End's result
        // records whether the file was complete.
        port.OnRxString = [&](QObject*, const QByteArray& data) {
            if (!download.Receiving()) {
                if (FromWire(data).contains(u"+FREAD:"_s) &&
                    download.Header(FromWire(data)) == TSdDownload::THeader::Started)
                    port.SetRxBIN(true);
                return;
            }
            QByteArray D = data, after;
            download.Data(D, after);
            if (download.Finished()) {
                port.SetRxBIN(false);
                complete = download.End();
                done = true;
            }
        };
        bool connected = false;
        port.OnConnected = [&](QObject*) { connected = true; };
        port.SetActive(true);
        // The connection is reported through OnConnected while events are being served, so the
        // loop below polls for up to 5 s.
        port.SetConnected(true);
        QDeadlineTimer wait(5000);
        while (!connected && !wait.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!connected) {
            out << "cannot open " << pty.path << Qt::endl;
            return 1;
        }
        // The clock starts only after the port is open, so opening time is not part of the rate.
        t.start();
        // The header line is "+FREAD:NOR,67108864\r\n", which is what the handler looks for before
        // it switches to binary.
        std::thread writer(sendFile, pty.master,
                           QByteArray("+FREAD:NOR,") + QByteArray::number(Size) + "\r\n", block);
        QDeadlineTimer limit(120000);
        while (!done && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Elapsed time is read before the join and the port shutdown, so teardown is not timed.
        const double s = double(t.nsecsElapsed()) / 1e9;
        writer.join();
        port.SetConnected(false);
        port.StopWorker(3000);
        const qint64 size = QFileInfo(dir.filePath(u"BIG.BIN"_s)).size();
        // Both conditions must hold. End must have returned true, and the file on disk must be
        // exactly Size bytes.
        if (!complete || size != Size) {
            out << "download incomplete: " << size << " bytes" << Qt::endl;
            return 1;
        }
        downloadMbps = double(Size) / 1e6 / s;
    }
    out << "RESULT download_mbps=" << QString::number(downloadMbps, 'f', 1)
        << " plain_mbps=" << QString::number(plainMbps, 'f', 1) << Qt::endl;
    return 0;
}
