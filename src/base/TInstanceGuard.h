#pragma once

#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

// One running copy per executable file: an exclusive lock on a file in the
// user's runtime folder, named from the executable's canonical path. The system
// drops the lock when the process ends, however it ends.
//
// The copy that holds the lock also listens on a local socket beside it; a
// later copy knocks there so the first can bring its window to the front.
class TInstanceGuard
{
public:
    // exePath: the executable file; its canonical form names the lock.
    explicit TInstanceGuard(const QString& exePath);
    ~TInstanceGuard();
    TInstanceGuard(const TInstanceGuard&) = delete;
    TInstanceGuard& operator=(const TInstanceGuard&) = delete;

    // False when another process holds the lock.
    bool Acquired() const { return FFd >= 0; }
    QString LockPath() const { return FPath; }

    // The holder: runs `handler` on the event loop for every knock. Knocks that
    // came before this call (during start-up) are waiting and run then. An
    // empty handler stops listening for the event loop (before it is gone).
    void OnActivateRequest(std::function<void()> handler);
    // Another copy: knocks at the holder's socket. False when nobody listens.
    bool AskRunningToActivate() const;

    static QString LockPathFor(const QString& exePath);

private:
    void Listen();
    QString SocketPath() const { return FPath + QStringLiteral(".sock"); }

    QString FPath;
    int FFd = -1;
    int FListenFd = -1;
    std::function<void()> FHandler;
    std::unique_ptr<QSocketNotifier> FNotifier;
};
