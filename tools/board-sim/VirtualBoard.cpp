/*
 * Runs the simulated board on one line, either a pseudo-terminal or a set of loopback UDP WiFi
 * modules, from a single ppoll loop. Bytes read from the line go into the paced input queue, and
 * once due they are fed one at a time to the application firmware or the bootloader, whichever the
 * current mode selects; the two switch modes through callbacks set in the constructor. Everything
 * they send goes through the paced writer, which is flushed on every pass between their ticks. The
 * loop sleeps until the earliest deadline any part reports, and ends on SIGTERM/SIGINT, a poll or
 * read failure, a line hang-up, or once the writer's byte limit is reached.
 */
#include "VirtualBoard.h"

#include "BoardLog.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Set only by the signal handler; the main loop and the drain wait in hangUp test it to stop.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

AppFirmware::Settings appSettings(const BoardOptions& o)
{
    return {o.card, o.playMs, o.breakAfter};
}

Bootloader::Settings blsSettings(const BoardOptions& o)
{
    return {o.blsSilent,    o.blsNoise,       o.blsInfo, o.blsPageSize,
            o.blsLosePages, o.blsPageDelayUs, o.blsOut};
}

} // namespace

// m_app and m_bls are handed m_out, which the class declares before them, so it is already
// constructed when they receive it.
VirtualBoard::VirtualBoard(const BoardOptions& options)
    : m_options(options), m_out(options.baud), m_in(options.baud),
      m_app(appSettings(options), m_out), m_bls(blsSettings(options), m_out)
{
    // A restart from the application routes every later byte to the bootloader, entered at the
    // current time; the bootloader's exit returns to a freshly reset application.
    m_app.OnRestart = [this] {
        m_mode = Mode::Bootloader;
        m_bls.enter(PacedWriter::Clock::now());
    };
    m_bls.OnExit = [this] {
        m_mode = Mode::Application;
        m_app.reset();
    };
    m_out.setLatency(options.latencyMs);
    // With a limit set, run() hangs up as soon as that many bytes have been written in total.
    if (options.hangupAfter)
        m_out.setByteLimit(*options.hangupAfter);
    // Any configured module makes the line UDP instead of a pseudo-terminal.
    if (!options.wifiModules.empty())
        m_wifi = std::make_unique<WifiModules>(options.wifiModules, options.wifiSearch,
                                               options.wifiKeyword, options.baud);
}

bool VirtualBoard::openLine(std::string& error)
{
    // Board output then goes into the socketpair end that WifiModules reads and forwards; no pty
    // is opened.
    if (m_wifi) {
        if (!m_wifi->open(error))
            return false;
        m_out.setFd(m_wifi->boardFd());
        return true;
    }
    if (!m_pty.open(error))
        return false;
    if (!m_options.link.empty() && !m_pty.makeLink(m_options.link, error))
        return false;
    m_out.setFd(m_pty.masterFd());
    return true;
}

void VirtualBoard::onInput(const std::string& bytes)
{
    const auto now = PacedWriter::Clock::now();
    // The mode is tested per byte, so when one byte switches mode, the rest of the same batch
    // already goes to the other side.
    for (const char b : bytes) {
        if (m_mode == Mode::Application)
            m_app.onByte(b, now);
        else
            m_bls.onByte(static_cast<unsigned char>(b), now);
    }
}

void VirtualBoard::hangUp()
{
    // Over WiFi there is no line to drop: what the board wrote is forwarded to the peer and the
    // caller then ends the run.
    if (m_wifi) {
        m_wifi->forwardBoardOutput();
        BoardLog::line("going silent after " + std::to_string(m_out.totalSent()) + " bytes");
        return;
    }
    // Let the client read what was sent before the line drops: the bytes reach
    // the slave's queue a moment after the write, and a hang-up discards them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Waits at most two seconds for the slave side to read the rest, checking every 2 ms, and
    // gives up early on a signal.
    const auto until = PacedWriter::Clock::now() + std::chrono::seconds(2);
    while (m_pty.unreadBySlave() > 0 && PacedWriter::Clock::now() < until && !g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    BoardLog::line("hanging up after " + std::to_string(m_out.totalSent()) + " bytes");
    m_pty.close();
}

int VirtualBoard::run()
{
    std::string error;
    if (!openLine(error)) {
        BoardLog::line(error);
        return 1;
    }

    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A write to a reader that has gone then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Signals are only let in while waiting, so none is lost between the test and the wait.
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // waitMask receives the mask in force before blocking; with the two signals taken out of it,
    // ppoll lets them in only for the length of its wait.
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);

    // Printed and flushed before serving, so a caller reading stdout through a pipe gets the
    // address at once.
    const std::string where = m_wifi ? m_wifi->firstDataAddress() : m_pty.slavePath();
    std::printf("%s\n", where.c_str());
    std::fflush(stdout);
    BoardLog::line(
        "serving " + where +
        (m_options.card.empty() ? std::string(" without a card") : " with card " + m_options.card));

    char buf[4096];
    while (!g_stop) {
        auto now = PacedWriter::Clock::now();
        // Only input whose paced arrival time has passed is handed to the firmware.
        if (const std::string due = m_in.takeDue(now); !due.empty())
            onInput(due);
        if (m_mode == Mode::Application)
            m_app.tick(now);
        else
            m_bls.tick(now);
        // Flushing right after the tick sends what the tick queued in the same pass.
        m_out.flush(now);
        if (m_mode == Mode::Application)
            m_app.tick(now); // refill the file data the flush made room for
        if (m_wifi) {
            m_wifi->forwardBoardOutput();
            m_wifi->tick(now);
        }
        if (m_out.limitReached()) {
            hangUp();
            return 0;
        }

        // The nearest of all deadlines; none at all means ppoll waits without a timeout. A writer
        // wake 3 ms away and an application deadline 10 ms away give a 3 ms wait.
        std::optional<PacedWriter::Clock::time_point> wake =
            m_mode == Mode::Application ? m_app.nextDeadline() : m_bls.nextDeadline();
        for (auto w :
             {m_out.nextWake(), m_in.nextWake(), m_wifi ? m_wifi->nextDeadline() : std::nullopt})
            if (w)
                wake = wake ? std::min(*wake, *w) : *w;
        timespec ts{};
        timespec* timeout = nullptr;
        if (wake) {
            // An overdue deadline clamps to zero so ppoll returns at once; 1,500,000,000 ns left
            // becomes tv_sec 1, tv_nsec 500000000.
            const auto left = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count());
            ts.tv_sec = static_cast<time_t>(left / 1000000000);
            ts.tv_nsec = static_cast<long>(left % 1000000000);
            timeout = &ts;
        }
        if (m_wifi) {
            // The board's own socketpair end comes first and asks for POLLOUT only while
            // wantsPollOut() holds; serve ignores it, so becoming writable just ends the wait and
            // the next pass flushes.
            std::vector<pollfd> fds{
                {m_wifi->boardFd(), static_cast<short>(m_out.wantsPollOut() ? POLLOUT : 0), 0}};
            m_wifi->addPollFds(fds);
            // On EINTR r is negative, so nothing is served and the loop re-tests g_stop.
            const int r = ::ppoll(fds.data(), fds.size(), timeout, &waitMask);
            if (r < 0 && errno != EINTR) {
                BoardLog::line("poll failed");
                return 1;
            }
            if (r > 0)
                m_wifi->serve(fds, [this](const char* data, std::size_t n, auto at) {
                    m_in.push(data, n, at);
                });
            continue;
        }
        // Input is always polled; POLLOUT follows the same rule as over WiFi.
        pollfd p{m_pty.masterFd(),
                 static_cast<short>(POLLIN | (m_out.wantsPollOut() ? POLLOUT : 0)), 0};
        const int r = ::ppoll(&p, 1, timeout, &waitMask);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            BoardLog::line("poll failed");
            return 1;
        }
        if (r == 0)
            continue;
        if (p.revents & POLLIN) {
            // EAGAIN, EINTR and EIO count as no data rather than as failures.
            const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
            if (n > 0)
                m_in.push(buf, static_cast<std::size_t>(n), PacedWriter::Clock::now());
            else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                BoardLog::line("read failed");
                return 1;
            }
        }
        // A hang-up or error ends the run only when no input came with it, so pending input is
        // read first.
        if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            // Our own slave fd keeps the line up; this only happens if it is gone.
            BoardLog::line("line hung up");
            return 0;
        }
    }
    // Reached only after a signal set g_stop.
    BoardLog::line("stopped by signal");
    m_pty.close();
    return 0;
}
