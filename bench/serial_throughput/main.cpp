// Serial link throughput over a pseudo-terminal, unpaced: the component against a
// plain blocking read loop on the same kind of line.
#include "BenchPty.h"
#include "serial/TRvComPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// 64 MiB of raw data, and one million 9-byte lines, which is 9,000,000 bytes.
constexpr qint64 RawBytes = 64LL * 1024 * 1024;
constexpr int Lines = 1000000;
const QByteArray LineBytes = "+PSTOP:\r\n";

// Writes `total` bytes of `pattern` repeated, in large blocks.
std::thread writer(int fd, const QByteArray& pattern, qint64 total)
{
    // The lambda captures the pattern by value, so the thread holds its own copy. The block is
    // trimmed to whole patterns. A 19-byte pattern gives 3449 * 19 = 65,531 bytes, and a 9-byte
    // line gives 65,529. 9,000,000 is a multiple of 9, so the last, shorter chunk still ends on a
    // whole line.
    return std::thread([fd, pattern, total] {
        QByteArray block;
        while (block.size() < 65536)
            block += pattern;
        block.truncate((65536 / pattern.size()) * pattern.size());
        qint64 left = total;
        while (left > 0) {
            const qint64 n = std::min<qint64>(left, block.size());
            qint64 done = 0;
            // The inner loop continues after partial writes. An error or a zero-byte write ends
            // the thread early.
            while (done < n) {
                const ssize_t w = ::write(fd, block.constData() + done, size_t(n - done));
                if (w <= 0)
                    return;
                done += w;
            }
            left -= n;
        }
    });
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // The sum of user and system CPU time for this process.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Plain blocking reads: bytes per second, and lines (CR count) per second.
double plainRead(const QByteArray& pattern, qint64 total, qint64* crs)
{
    // The plain loop counts CR bytes as its line count and returns elapsed seconds. `crs` may be
    // null, in which case the count is not reported.
    BenchPty pty;
    QElapsedTimer t;
    t.start();
    std::thread w = writer(pty.master, pattern, total);
    qint64 got = 0;
    qint64 cr = 0;
    char buf[65536];
    while (got < total) {
        const ssize_t n = ::read(pty.slave, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            cr += buf[i] == '\r';
        got += n;
    }
    const double s = double(t.nsecsElapsed()) / 1e9;
    w.join();
    if (crs)
        *crs = cr;
    return s;
}

// Through TRvComPort; returns seconds until everything arrived.
double component(bool raw, const QByteArray& pattern, qint64 total, qint64 expectCount, double* cpu)
{
    // In binary mode each callback adds the packet's byte count. In line mode each callback adds
    // one. `expectCount` is bytes or lines to match.
    BenchPty pty;
    TRvComPort port;
    port.SetComPort(pty.path);
    port.SetBaudRate(u"115200"_s);
    port.SetRxBIN(raw);
    bool connected = false;
    qint64 count = 0;
    port.OnConnected = [&](QObject*) { connected = true; };
    if (raw)
        port.OnRxString = [&](QObject*, const QByteArray& p) { count += p.size(); };
    else
        port.OnRxString = [&](QObject*, const QByteArray&) { ++count; };
    port.SetActive(true);
    port.SetConnected(true);
    // This wait has no time limit. It ends only when OnConnected fires.
    while (!connected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // CPU time runs from after the connection until the last data arrives or the time-out.
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    std::thread w = writer(pty.master, pattern, total);
    // The loop gives up after 120 s. A shortfall is reported on stderr, but the elapsed time is
    // still returned.
    while (count < expectCount && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double s = double(t.nsecsElapsed()) / 1e9;
    *cpu = cpuSeconds() - cpu0;
    w.join();
    if (count < expectCount)
        std::fprintf(stderr, "only %lld of %lld arrived\n", static_cast<long long>(count),
                     static_cast<long long>(expectCount));
    // The callback is cleared before deactivation because it refers to locals of this function.
    port.OnRxString = nullptr;
    port.SetActive(false);
    return s;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double mb = double(RawBytes) / 1e6;

    // The raw pattern includes \n, \r and 0xff, so binary mode must pass line-end bytes and high
    // bytes unchanged.
    const double plainRawS = plainRead(QByteArray("0123456789abcdef\n\r\xff"), RawBytes, nullptr);
    double rawCpu = 0;
    const double rawS =
        component(true, QByteArray("0123456789abcdef\n\r\xff"), RawBytes, RawBytes, &rawCpu);

    const qint64 lineBytes = qint64(Lines) * LineBytes.size();
    qint64 crs = 0;
    const double plainLinesS = plainRead(LineBytes, lineBytes, &crs);
    double lineCpu = 0;
    const double linesS = component(false, LineBytes, lineBytes, Lines, &lineCpu);

    const double rawMbps = mb / rawS;
    const double plainMbps = mb / plainRawS;
    std::printf("raw packets: %.1f MB in %.3f s through the component, %.3f s plain\n", mb, rawS,
                plainRawS);
    std::printf("lines: %d in %.3f s through the component, %.3f s plain\n", Lines, linesS,
                plainLinesS);
    // raw_ratio is component speed divided by plain-read speed. Plain lines per second uses the CR
    // count from the plain loop.
    std::printf("RESULT raw_mbps=%.1f plain_mbps=%.1f raw_ratio=%.3f lines_per_s=%.0f "
                "plain_lines_per_s=%.0f cpu_s_per_mb=%.4f\n",
                rawMbps, plainMbps, rawMbps / plainMbps, Lines / linesS, double(crs) / plainLinesS,
                rawCpu / mb);
    return 0;
}
