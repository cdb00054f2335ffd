/*
 * Runs a scripted bootloader on a pseudo-terminal, served by one thread of its own. loop() polls
 * the master side, logs received bytes under FLock, and passes each byte to onByte. onByte steps
 * through App, Bls, Info, Ready, Transfer and Done. loop() also sends the timed "@" page requests
 * and the application chatter. The test thread reads only copies, through received() and frames().
 */
#include "BlsPeer.h"

#include <poll.h>
#include <unistd.h>

// FScript and FPty are built before FMade, in declaration order. The thread starts only when the
// pseudo-terminal is valid.
BlsPeer::BlsPeer(Script script) : FScript(std::move(script)), FMade(FPty.isValid())
{
    if (FMade)
        FThread = std::thread([this] { loop(); });
}

BlsPeer::~BlsPeer()
{
    // loop() checks FQuit on each pass, and its poll waits at most 1 ms, so join returns soon
    // after.
    FQuit = true;
    if (FThread.joinable())
        FThread.join();
}

QByteArray BlsPeer::received() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FReceived;
}

QList<QByteArray> BlsPeer::frames() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FFrames;
}

void BlsPeer::send(const QByteArray& bytes)
{
    if (FScript.baud <= 0) {
        FPty.write(bytes);
        return;
    }
    for (char c : bytes) {
        if (!FPty.write(QByteArray(1, c)))
            return;
        // At 9600 baud, each byte is followed by a sleep of 10'000'000 / 9600 = 1041 µs. A failed
        // write drops the remaining bytes.
        std::this_thread::sleep_for(std::chrono::microseconds(10'000'000 / FScript.baud));
    }
}

void BlsPeer::onByte(unsigned char c)
{
    using clock = std::chrono::steady_clock;
    switch (FState) {
    case State::App:
        FLine.append(static_cast<char>(c));
        // FLine collects bytes across reads, so the reset command can arrive split into pieces.
        if (FLine.endsWith("AT+RST?\r")) {
            FLine.clear();
            if (FScript.silent)
                break;
            FState = State::Bls;
            send(FScript.noise);
            send("?");
            FPrompted = true;
        }
        break;
    case State::Bls:
        if (c == 'u')
            FState = State::Info;
        break;
    case State::Info:
        // Whatever byte follows 'u' triggers the information reply.
        send(FScript.info);
        FState = State::Ready;
        break;
    case State::Ready:
        if (c == 'w') {
            FState = State::Transfer;
            FRequestDue = true;
            FRequestAt = clock::now();
        }
        break;
    case State::Transfer:
        // A zero ends the session only as the first byte of a frame. Zeros inside a frame are page
        // data.
        if (FFrame.isEmpty() && c == 0x00) {
            FEnd = true;
            FState = State::Done;
            break;
        }
        FFrame.append(static_cast<char>(c));
        if (FFrame.size() == 1 + FScript.pageSize) {
            {
                std::lock_guard<std::mutex> g(FLock);
                FFrames.append(FFrame);
            }
            FFrame.clear();
            // A hang-up makes masterFd negative, which ends loop() and stops any further byte
            // handling.
            if (FScript.hangupAfterFrames >= 0 && FFrames.size() >= FScript.hangupAfterFrames) {
                FPty.hangUp();
                break;
            }
            FRequestDue = true;
            // pageDelayUs pushes back the next "@" request after each complete page.
            FRequestAt = clock::now() + std::chrono::microseconds(FScript.pageDelayUs);
        }
        break;
    case State::Done:
        break;
    }
}

void BlsPeer::loop()
{
    using clock = std::chrono::steady_clock;
    while (!FQuit && FPty.masterFd() >= 0) {
        if (FScript.chatterMs > 0 && FState == State::App && clock::now() >= FChatterAt) {
            send("x");
            FChatterAt = clock::now() + std::chrono::milliseconds(FScript.chatterMs);
        }
        if (FRequestDue && FScript.requestLimit >= 0 && FRequests >= FScript.requestLimit)
            FRequestDue = false;
        if (FRequestDue) {
            // delayBefore and junkBefore are keyed by the number of requests already sent, so key
            // 0 applies to the first request.
            const auto delay = FScript.delayBefore.find(FRequests);
            const auto at =
                FRequestAt +
                std::chrono::milliseconds(delay == FScript.delayBefore.end() ? 0 : delay->second);
            if (clock::now() >= at) {
                const auto junk = FScript.junkBefore.find(FRequests);
                if (junk != FScript.junkBefore.end())
                    send(QByteArray(junk->second, 'x'));
                send("@");
                ++FRequests;
                FRequestDue = false;
            }
        }
        pollfd p{FPty.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0)
            continue;
        unsigned char buf[512];
        const ssize_t n = ::read(FPty.masterFd(), buf, sizeof buf);
        if (n <= 0)
            continue;
        {
            std::lock_guard<std::mutex> g(FLock);
            FReceived.append(reinterpret_cast<const char*>(buf), n);
        }
        for (ssize_t i = 0; i < n && FPty.masterFd() >= 0; ++i)
            onByte(buf[i]);
    }
}
