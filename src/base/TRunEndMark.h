#pragma once

#include <atomic>

// QThread::wait() synchronises inside Qt, which the thread checker cannot see
// (the distribution's Qt is not built with it). A worker marks the end of its
// run() here and its destructor, after waiting, calls Seen(): the release and
// acquire put everything the run did before whatever the destructor frees.
class TRunEndMark
{
public:
    // Lives for the whole of run(): declared first, it ends last.
    class Scope
    {
    public:
        explicit Scope(TRunEndMark& mark) : FMark(mark) {}
        ~Scope() { FMark.FEnded.store(true, std::memory_order_release); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TRunEndMark& FMark;
    };

    // After QThread::wait(): true when run() had ended (false when it never
    // started or was killed).
    bool Seen() const { return FEnded.load(std::memory_order_acquire); }

private:
    std::atomic<bool> FEnded{false};
};
