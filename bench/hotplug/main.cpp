// Under umockdev: 200 plug/unplug cycles of an FT232R with its tty, timing each
// emulated uevent until its event reaches the main thread; then the port and
// volume listings with 50 emulated ports and 20 volumes.
#include "devices/DeviceFixtures.h"
#include "devices/TRvUsbDetector.h"
#include "devices/UMockTestbed.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {
// 200 cycles of four uevents each gives 800 timed events when none are lost.
constexpr int Cycles = 200;
constexpr int Ports = 50;
constexpr int Volumes = 20;
constexpr int ListingRuns = 10;

// Processor time of this process, ms: shows what a listing costs when the
// machine is busy with other work.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Sorts its own copy of the list. An empty list gives 0. An even count averages the two middle
// values, so {1, 3, 5, 7} gives (3 + 5) / 2 = 4.
double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Sends one uevent and serves events until `count` grows; the time in ms, -1 on time-out.
double timeEvent(UMockTestbed& bed, const QString& path, const char* action, const int& count)
{
    // `count` refers to a counter that the detector's callback increments. The loop therefore ends
    // only once that callback has run on this thread.
    const int before = count;
    QElapsedTimer t;
    t.start();
    bed.uevent(path, action);
    QDeadlineTimer deadline(2000);
    while (count == before && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // A result of -1 means the callback did not run within 2 s, and the caller counts that event
    // as lost.
    return count == before ? -1 : double(t.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    RunUnderUMockdev(argc, argv);
    QCoreApplication app(argc, argv);

    QList<double> comTimes, usbTimes;
    int lost = 0;
    {
        UMockTestbed bed;
        // The fixture holds a USB device with a tty below it. top() gives the USB device's path
        // and paths.first() gives the tty's path.
        const DeviceFixture ft = fixture::ft232r(u"1-1"_s, u"A50285BI"_s, u"ttyUSB0"_s);
        if (!bed.add(ft.text))
            return 2;
        TRvUsbDetector det;
        if (!det.Listening())
            return 2;
        int com = 0, usb = 0;
        // The callbacks only count. timeEvent watches these counters to tell when each event has
        // arrived.
        det.OnComDetect = [&](QObject*, const QString&, int) { ++com; };
        det.OnUsbDetect = [&](QObject*, const QString&, const QString&, const QString&, int) {
            ++usb;
        };
        const QString usbPath = ft.top();
        const QString ttyPath = ft.paths.first();
        for (int i = 0; i < Cycles; ++i) {
            // Each cycle adds the USB device before its tty and removes the tty before the USB
            // device. tty events go to the com times and USB events to the usb times.
            for (auto [path, action, counter, times] :
                 {std::tuple{usbPath, "add", &usb, &usbTimes},
                  std::tuple{ttyPath, "add", &com, &comTimes},
                  std::tuple{ttyPath, "remove", &com, &comTimes},
                  std::tuple{usbPath, "remove", &usb, &usbTimes}}) {
                const double ms = timeEvent(bed, path, action, *counter);
                if (ms < 0)
                    ++lost;
                else
                    times->append(ms);
            }
        }
    }

    // The second testbed holds 50 ports (ttyUSB0 to ttyUSB49, serials FT0000 to FT0049) and 20
    // sticks. The sticks' disks run from sdb (i = 0) to sdu (i = 19).
    double comportsMs = 0, volumesMs = 0;
    int portCount = 0, volumeCount = 0;
    {
        UMockTestbed bed;
        for (int i = 0; i < Ports; ++i)
            bed.add(fixture::ft232r(u"1-%1"_s.arg(i + 1), u"FT%1"_s.arg(i, 4, 10, QChar(u'0')),
                                    u"ttyUSB%1"_s.arg(i), 100 + i)
                        .text);
        for (int i = 0; i < Volumes; ++i)
            bed.add(fixture::stick(u"2-%1"_s.arg(i + 1), u"sd%1"_s.arg(QChar(u'b' + i)),
                                   u"ST%1"_s.arg(i), 1, 10 + i, 200 + i)
                        .text);
        TRvUsbDetector det(nullptr, {}, false);
        QList<double> c, v, cc, vc;
        for (int r = 0; r < ListingRuns; ++r) {
            QElapsedTimer t;
            t.start();
            // Each listing records wall time and process CPU time. Each figure is reported as the
            // median of ten runs.
            double cpu = cpuMs();
            portCount = det.GetAvailableComPortsEx();
            c << double(t.nsecsElapsed()) / 1e6;
            cc << cpuMs() - cpu;
            t.restart();
            cpu = cpuMs();
            volumeCount = det.GetAvailableVolumens();
            v << double(t.nsecsElapsed()) / 1e6;
            vc << cpuMs() - cpu;
        }
        comportsMs = median(c);
        volumesMs = median(v);
        std::printf("listing processor time: ports %.3f ms, volumes %.3f ms\n", median(cc),
                    median(vc));
    }

    // com and usb times are combined for the overall median and maximum.
    QList<double> all = comTimes + usbTimes;
    std::printf("cycles %d, events timed %lld (com %lld, usb %lld), lost %d\n", Cycles,
                static_cast<long long>(all.size()), static_cast<long long>(comTimes.size()),
                static_cast<long long>(usbTimes.size()), lost);
    std::printf("com median %.3f ms max %.3f ms; usb median %.3f ms max %.3f ms\n",
                median(comTimes),
                comTimes.isEmpty() ? 0 : *std::max_element(comTimes.cbegin(), comTimes.cend()),
                median(usbTimes),
                usbTimes.isEmpty() ? 0 : *std::max_element(usbTimes.cbegin(), usbTimes.cend()));
    std::printf("listings: %d ports, %d volumes (median of %d runs)\n", portCount, volumeCount,
                ListingRuns);
    std::printf("RESULT event_ms_median=%.3f event_ms_max=%.3f comports_ms=%.3f volumes_ms=%.3f\n",
                median(all), all.isEmpty() ? 0 : *std::max_element(all.cbegin(), all.cend()),
                comportsMs, volumesMs);
    // Exit code 0 requires that no event was lost and that the listings found exactly 50 ports and
    // 20 volumes.
    return lost == 0 && portCount == Ports && volumeCount == Volumes ? 0 : 1;
}
