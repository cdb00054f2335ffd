#pragma once

#include "PtyPeer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

// A scripted bootloader on a pseudo-terminal (a PtyPeer served by a thread of
// its own), for tests that need exact bytes
// or timing: it restarts into its BLS on "AT+RST?", prompts, answers the
// information request, asks for pages and records every byte it receives.
class BlsPeer
{
public:
    struct Script
    {
        bool silent = false; // never prompts
        QByteArray noise;    // sent before "?"
        QByteArray info = "*64,0x7C00,atmega328p,24000000,1&";
        int pageSize = 64;              // bytes per frame the peer expects
        std::map<int, int> junkBefore;  // request index -> stray bytes sent before it
        std::map<int, int> delayBefore; // request index -> ms withheld before it
        int requestLimit = -1;          // stop asking after this many requests
        int hangupAfterFrames = -1;     // close the line after this many frames
        int pageDelayUs = 0;            // per received page, before the next request
        int baud = 0;                   // pace what the peer sends (10 bits a byte)
        int chatterMs = 0;              // the application prints a byte this often
    };

    explicit BlsPeer(Script script);
    ~BlsPeer();

    bool ok() const { return FMade; }
    QString path() const { return FPty.slavePath(); }

    QByteArray received() const;
    QList<QByteArray> frames() const;
    bool gotEnd() const { return FEnd.load(); }
    bool promptSent() const { return FPrompted.load(); }

private:
    void loop();
    void send(const QByteArray& bytes);
    void onByte(unsigned char c);

    Script FScript;
    PtyPeer FPty; // used by the peer's thread only, once it runs
    const bool FMade;
    std::thread FThread;
    std::atomic<bool> FQuit{false};
    std::atomic<bool> FEnd{false};
    std::atomic<bool> FPrompted{false};
    mutable std::mutex FLock;
    QByteArray FReceived;
    QList<QByteArray> FFrames;

    enum class State
    {
        App,
        Bls,
        Info,
        Ready,
        Transfer,
        Done
    } FState = State::App;
    QByteArray FLine;
    QByteArray FFrame;
    int FRequests = 0;
    bool FRequestDue = false;
    std::chrono::steady_clock::time_point FRequestAt;
    std::chrono::steady_clock::time_point FChatterAt;
};
