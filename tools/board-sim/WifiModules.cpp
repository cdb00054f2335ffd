/*
 * Plays one or more WiFi serial modules on loopback UDP sockets in front of the board. open binds,
 * per module, a control socket on port 48899 and a data socket on its data port, plus a shared
 * search socket when no module owns the search address, and a socketpair whose first end the board
 * writes to. The caller polls the descriptors from addPollFds, passes the results to serve and
 * calls tick for delayed replies; serve answers searches and AT commands and turns data datagrams
 * into serial input, while forwardBoardOutput sends the board's output to the last data peer.
 */
#include "WifiModules.h"

#include "BoardLog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int SearchPort = 48899;

// True for any 127.x.x.x sender; the address is converted from network order before its top octet
// is tested.
bool loopbackPeer(const sockaddr_in& a)
{
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

int udpSocket(const std::string& address, int port, bool reuse, std::string& error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    // Only the shared search socket sets SO_REUSEADDR; module sockets bind without it.
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    // On a failed bind the socket is closed and -1 returned with error filled.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Strips only trailing CR and LF, so "AT+NETP\r\n" becomes "AT+NETP"; spaces stay.
std::string trimEnd(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

std::string upper(std::string s)
{
    // ASCII-only upper-casing, so AT commands match in whatever case they arrive.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}
} // namespace

WifiModules::WifiModules(std::vector<WifiModuleSetup> setups, std::string searchAddress,
                         std::string keyword, long baud)
    : m_searchAddress(std::move(searchAddress)), m_keyword(std::move(keyword)), m_baud(baud)
{
    for (std::size_t i = 0; i < setups.size(); ++i) {
        Module m;
        m.setup = std::move(setups[i]);
        // Unnamed modules are numbered from 1 by position: the second setup becomes QLS-WIFI-2.
        if (m.setup.name.empty())
            m.setup.name = "QLS-WIFI-" + std::to_string(i + 1);
        m_modules.push_back(std::move(m));
    }
}

WifiModules::~WifiModules()
{
    // Closes every socket open made, including those left by an open that failed partway; -1
    // entries are skipped.
    for (Module& m : m_modules)
        for (int fd : {m.control, m.data})
            if (fd >= 0)
                ::close(fd);
    for (int fd : {m_search, m_pair[0], m_pair[1]})
        if (fd >= 0)
            ::close(fd);
}

bool WifiModules::open(std::string& error)
{
    if (!WifiModuleSetup::isLoopback(m_searchAddress)) {
        error = "the search address must be a 127.0.0.0/8 address: " + m_searchAddress;
        return false;
    }
    bool searchTaken = false;
    for (Module& m : m_modules) {
        m.control = udpSocket(m.setup.address, SearchPort, false, error);
        if (m.control < 0)
            return false;
        m.data = udpSocket(m.setup.address, m.setup.dataPort, false, error);
        if (m.data < 0)
            return false;
        // A module bound to the search address receives the search on its own control socket, so
        // no separate search socket is opened.
        searchTaken = searchTaken || m.setup.address == m_searchAddress;
    }
    // Broadcasts reach only sockets bound to the broadcast address itself.
    if (!searchTaken) {
        m_search = udpSocket(m_searchAddress, SearchPort, true, error);
        if (m_search < 0)
            return false;
    }
    // m_pair[0] is the board's end (boardFd); m_pair[1] is read here and polled for input.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_pair) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    for (const Module& m : m_modules)
        BoardLog::line("WiFi module " + m.setup.name + " at " + m.setup.address + ", data port " +
                       std::to_string(m.setup.dataPort));
    return true;
}

std::string WifiModules::firstDataAddress() const
{
    // Empty when no modules are configured.
    if (m_modules.empty())
        return std::string();
    return m_modules.front().setup.address + ":" + std::to_string(m_modules.front().setup.dataPort);
}

void WifiModules::addPollFds(std::vector<pollfd>& fds) const
{
    for (const Module& m : m_modules) {
        fds.push_back({m.control, POLLIN, 0});
        fds.push_back({m.data, POLLIN, 0});
    }
    if (m_search >= 0)
        fds.push_back({m_search, POLLIN, 0});
    fds.push_back({m_pair[1], POLLIN, 0});
}

std::string WifiModules::searchReply(const Module& m) const
{
    in_addr a{};
    ::inet_pton(AF_INET, m.setup.address.c_str(), &a);
    const std::uint32_t host = ntohl(a.s_addr);
    char mac[16];
    std::snprintf(mac, sizeof mac, "ACCF23%06X", host & 0xFFFFFFu);
    return m.setup.address + "," + mac + "," + m.setup.name;
}

std::string WifiModules::atReply(const Module& m, const std::string& cmd) const
{
    const std::string end = "\r\n\r\n";
    // A failing module answers every AT command with the same error, unknown ones included.
    if (m.setup.atFail)
        return "+ERR=-1" + end;
    const std::string c = upper(cmd);
    const std::string sep = m.setup.spaces ? ", " : ",";
    const std::string ok = m.setup.spaces ? "\r\n +ok " : "+ok";
    if (c == "AT+")
        return ok + end;
    if (c == "AT+NETP=?" || c == "AT+NETP")
        return ok + "=" + m.setup.proto + sep + "Server" + sep + std::to_string(m.setup.dataPort) +
               sep + m.setup.address + end;
    // A baud of 0 or less is reported as 115200.
    if (c == "AT+UART" || c == "AT+UART=?")
        return ok + "=" + std::to_string(m_baud > 0 ? m_baud : 115200) + sep + "8" + sep + "1" +
               sep + "None" + sep + "NFC" + end;
    return "+ERR=-2" + end;
}

void WifiModules::reply(int fd, const sockaddr_in& to, const std::string& bytes, long delayMs)
{
    // Replies to non-loopback senders are dropped.
    if (!loopbackPeer(to))
        return;
    if (delayMs > 0) {
        // Delayed replies queue with their due time and go out from tick.
        m_pending.push_back({Clock::now() + std::chrono::milliseconds(delayMs), fd, to, bytes});
        return;
    }
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void WifiModules::onControl(std::size_t index, int fd, const std::string& msg,
                            const sockaddr_in& from)
{
    const Module& m = m_modules[index];
    if (msg == m_keyword) {
        // The search socket answers at once; a module's own socket at its pace.
        const long delay = fd == m.control ? m.setup.slowMs : 0;
        // Replies always leave from the module's control socket, even when the search came in on
        // the shared one, where they go without delay; a module set to answer twice sends two
        // identical replies.
        for (int i = 0; i < (m.setup.twice ? 2 : 1); ++i)
            reply(m.control, from, searchReply(m), delay);
        return;
    }
    const std::string cmd = trimEnd(msg);
    // Matched after trailing CR/LF are removed and case is ignored; the reply waits the module's
    // slow-ms.
    if (upper(cmd).starts_with("AT+"))
        reply(m.control, from, atReply(m, cmd), m.setup.slowMs);
    // "+ok" (command mode) and anything else get no answer.
}

void WifiModules::serve(const std::vector<pollfd>& fds, const SerialIn& serialIn)
{
    char buf[65536];
    for (const pollfd& p : fds) {
        if (!(p.revents & POLLIN))
            continue;
        // Board output is waiting on the socketpair; it is forwarded rather than read as a
        // datagram.
        if (p.fd == m_pair[1]) {
            forwardBoardOutput();
            continue;
        }
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A failed receive, such as EAGAIN, just skips this descriptor.
        if (n < 0)
            continue;
        const std::string msg(buf, static_cast<std::size_t>(n));
        if (p.fd == m_search) {
            // The shared socket answers only the exact keyword, and then on behalf of every
            // module.
            if (msg == m_keyword)
                for (std::size_t i = 0; i < m_modules.size(); ++i)
                    onControl(i, m_search, msg, from);
            continue;
        }
        for (std::size_t i = 0; i < m_modules.size(); ++i) {
            Module& m = m_modules[i];
            if (p.fd == m.control) {
                onControl(i, m.control, msg, from);
            } else if (p.fd == m.data && loopbackPeer(from)) {
                // A data datagram from loopback makes its module the bridged one and its sender
                // the peer, so board output follows whichever client spoke last.
                m_bridged = i;
                m_peer = from;
                serialIn(buf, static_cast<std::size_t>(n), Clock::now());
            }
        }
    }
}

void WifiModules::forwardBoardOutput()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_pair[1], buf, sizeof buf);
        // Stops once the non-blocking socket has nothing left; bytes read before any data peer has
        // spoken are discarded.
        if (n <= 0)
            return;
        // A module in server mode talks to the last client; before one, to nobody.
        if (m_peer && m_bridged < m_modules.size())
            ::sendto(m_modules[m_bridged].data, buf, static_cast<std::size_t>(n), 0,
                     reinterpret_cast<const sockaddr*>(&*m_peer), sizeof *m_peer);
    }
}

void WifiModules::tick(Clock::time_point now)
{
    // Moves due replies to the back while keeping order in both halves, so two replies queued for
    // the same peer go out in the order they were made.
    auto due = std::stable_partition(m_pending.begin(), m_pending.end(),
                                     [now](const Pending& p) { return p.due > now; });
    for (auto it = due; it != m_pending.end(); ++it)
        ::sendto(it->fd, it->bytes.data(), it->bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
    m_pending.erase(due, m_pending.end());
}

// Earliest due time among pending replies; empty when none wait.
std::optional<WifiModules::Clock::time_point> WifiModules::nextDeadline() const
{
    std::optional<Clock::time_point> next;
    for (const Pending& p : m_pending)
        if (!next || p.due < *next)
            next = p.due;
    return next;
}
