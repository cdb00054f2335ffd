#pragma once

#include "WifiModuleSetup.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

// WiFi serial modules in front of the board's serial side: each answers the
// search keyword and the AT exchange on its own address, port 48899, and
// bridges its data port to the board (datagrams in become serial input; what
// the board writes goes back to whoever sent the last datagram). Every socket
// is bound to a loopback address and sends only to loopback peers.
class WifiModules
{
public:
    using Clock = std::chrono::steady_clock;
    using SerialIn = std::function<void(const char* data, std::size_t n, Clock::time_point now)>;

    WifiModules(std::vector<WifiModuleSetup> setups, std::string searchAddress, std::string keyword,
                long baud);
    ~WifiModules();
    WifiModules(const WifiModules&) = delete;
    WifiModules& operator=(const WifiModules&) = delete;

    bool open(std::string& error);
    // Where the board writes its serial output.
    int boardFd() const { return m_pair[0]; }
    // "ADDRESS:PORT" of the first module's data port.
    std::string firstDataAddress() const;

    void addPollFds(std::vector<pollfd>& fds) const;
    // Serves every readable socket of fds.
    void serve(const std::vector<pollfd>& fds, const SerialIn& serialIn);
    // Sends the delayed replies that are due.
    void tick(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    // Sends on whatever the board has written so far.
    void forwardBoardOutput();

private:
    struct Module
    {
        WifiModuleSetup setup;
        int control = -1;
        int data = -1;
    };
    struct Pending
    {
        Clock::time_point due;
        int fd;
        sockaddr_in to;
        std::string bytes;
    };

    void onControl(std::size_t index, int fd, const std::string& msg, const sockaddr_in& from);
    void reply(int fd, const sockaddr_in& to, const std::string& bytes, long delayMs);
    std::string searchReply(const Module& m) const;
    std::string atReply(const Module& m, const std::string& cmd) const;

    std::vector<Module> m_modules;
    std::string m_searchAddress;
    std::string m_keyword;
    long m_baud;
    int m_search = -1; // when no module has the search address itself
    int m_pair[2] = {-1, -1};
    std::size_t m_bridged = 0; // the module whose data peer gets the board's output
    std::optional<sockaddr_in> m_peer;
    std::vector<Pending> m_pending;
};
