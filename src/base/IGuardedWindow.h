#pragma once

// What a close guard may do to the window it keeps open while a worker runs.
// The window layer implements it; a window that does not is still kept open,
// but neither held nor closed afterwards.
class IGuardedWindow
{
public:
    virtual ~IGuardedWindow() = default;

    // Held: disabled and see-through, so the user sees the close was heard.
    virtual void HoldForWorker(bool held) = 0;
    // Closes the window once the current event has been handled.
    virtual void CloseLater() = 0;

protected:
    IGuardedWindow() = default;
    IGuardedWindow(const IGuardedWindow&) = default;
    IGuardedWindow& operator=(const IGuardedWindow&) = default;
};
