#pragma once

#include <QString>

class TRvComPort;

// What the windows beside the main one may use of it: the one serial link, the
// port chosen in the Settings tab, the connect timer that gives the port back
// to the link, the link toggle of the status bar and the volume slider. The
// main window implements it; nothing else of it is reachable.
class IMainWindowLink
{
public:
    virtual ~IMainWindowLink() = default;

    // The program's one link (Active, Connected, SendString, RxBIN, ComPort).
    virtual TRvComPort& Link() = 0;
    // The port box's text, trimmed.
    virtual QString PortText() const = 0;
    // Starts the one-second connect timer, which opens the link when it is down.
    virtual void StartConnectTimer() = 0;
    // Cancels a pending start of the connect timer: the port is taken elsewhere.
    virtual void StopConnectTimer() = 0;
    // Closes the link when it is up, else opens it shortly (the link panel's click).
    virtual void ToggleLink() = 0;
    // The volume slider's position, 0 to 255.
    virtual int VolumePosition() const = 0;

protected:
    IMainWindowLink() = default;
    IMainWindowLink(const IMainWindowLink&) = default;
    IMainWindowLink& operator=(const IMainWindowLink&) = default;
};
