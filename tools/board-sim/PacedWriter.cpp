#include "PacedWriter.h"

#include "BoardLog.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {
// Bytes may go out this far ahead of their place on a real line; keeps wake-ups
// at about one per millisecond without bursting noticeably.
constexpr double kBurstNs = 2e6;
// A late wake-up may catch up this much; a longer pause means the line was idle.
constexpr double kCatchUpNs = 5e6;
constexpr std::size_t kQueueCap = 1 << 20;
// A bridge sends a USB packet at once when this many bytes wait in it.
constexpr std::size_t kBridgePacket = 62;
} // namespace

PacedWriter::PacedWriter(long baud) : m_base(Clock::now())
{
    if (baud > 0)
        m_byteNs = 10.0 * 1e9 / static_cast<double>(baud);
}

bool PacedWriter::enqueue(std::string_view bytes)
{
    if (queued() + bytes.size() > kQueueCap) {
        if (!m_dropLogged)
            BoardLog::line("nobody reads the line: dropping replies");
        m_dropLogged = true;
        return false;
    }
    m_dropLogged = false;
    startLineIfIdle();
    m_buf.append(bytes);
    m_streamTail = 0;
    return true;
}

void PacedWriter::enqueueStream(std::string_view bytes)
{
    startLineIfIdle();
    m_buf.append(bytes);
    m_streamTail += bytes.size();
}

void PacedWriter::dropStream()
{
    // Bytes already in the bridge are out of reach.
    const std::size_t n = std::min(m_streamTail, queued() - m_held);
    m_buf.resize(m_buf.size() - n);
    m_streamTail = 0;
}

std::optional<PacedWriter::Clock::time_point> PacedWriter::nextWake() const
{
    if (queued() == 0 || m_blocked || limitReached())
        return std::nullopt;
    std::optional<Clock::time_point> wake;
    // Wake when a whole burst fits, not for every byte.
    if (m_byteNs > 0 && queued() > m_held)
        wake = m_base + std::chrono::nanoseconds(static_cast<std::int64_t>(m_lineFreeNs));
    if (m_latencyNs > 0 && m_held > 0) {
        const auto due = m_holdSince + std::chrono::nanoseconds(m_latencyNs);
        wake = wake ? std::min(*wake, due) : due;
    }
    return wake;
}

void PacedWriter::flush(Clock::time_point now)
{
    m_blocked = false;
    if (queued() == 0 || m_fd < 0 || limitReached())
        return;
    // n: bytes that may cross the line now.
    std::size_t n = queued() - m_held;
    if (m_limit && m_latencyNs == 0)
        n = std::min<std::uint64_t>(n, *m_limit - m_sent);
    const double nowNs = std::chrono::duration<double, std::nano>(now - m_base).count();
    if (m_byteNs > 0 && n > 0) {
        m_lineFreeNs = std::max(m_lineFreeNs, nowNs - kCatchUpNs);
        const double room = nowNs + kBurstNs - m_lineFreeNs;
        n = room < m_byteNs ? 0
                            : std::min<std::size_t>(n, static_cast<std::size_t>(room / m_byteNs));
    }
    if (m_latencyNs > 0) {
        if (n > 0) {
            if (m_held == 0)
                m_holdSince = now;
            m_held += n;
            if (m_byteNs > 0)
                m_lineFreeNs += static_cast<double>(n) * m_byteNs;
        }
        const bool due = now >= m_holdSince + std::chrono::nanoseconds(m_latencyNs);
        if (m_held == 0 || (m_held < kBridgePacket && !due))
            return;
        // Whole packets go at once; a rest waits for the timer.
        n = due ? m_held : m_held - m_held % kBridgePacket;
        if (m_limit)
            n = std::min<std::uint64_t>(n, *m_limit - m_sent);
    } else if (n == 0) {
        return;
    }
    const ssize_t w = ::write(m_fd, m_buf.data() + m_head, n);
    if (w < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            m_blocked = true;
        return;
    }
    const auto written = static_cast<std::size_t>(w);
    if (written < n)
        m_blocked = true;
    m_head += written;
    m_sent += written;
    const std::size_t unsentStream = std::min(m_streamTail, queued());
    m_streamTail = unsentStream;
    if (m_latencyNs > 0) {
        m_held -= written;
        if (m_held > 0)
            m_holdSince = now; // the rest waits a period of its own
    } else if (m_byteNs > 0) {
        m_lineFreeNs += static_cast<double>(written) * m_byteNs;
    }
    compact();
}

void PacedWriter::startLineIfIdle()
{
    // An idle line starts now; it does not bank the time it was unused.
    if (queued() == 0 && m_byteNs > 0) {
        const double nowNs =
            std::chrono::duration<double, std::nano>(Clock::now() - m_base).count();
        m_lineFreeNs = std::max(m_lineFreeNs, nowNs);
    }
}

void PacedWriter::compact()
{
    if (m_head == m_buf.size()) {
        m_buf.clear();
        m_head = 0;
    } else if (m_head > (1 << 16) && m_head > m_buf.size() / 2) {
        m_buf.erase(0, m_head);
        m_head = 0;
    }
}
