#pragma once

#include "devices/IFtdiLibrary.h"
#include "devices/TRFTVorinDefListFlags.h"

#include <QThread>
#include <memory>

// What a scan starts from: the sought port and the list it updates.
struct TFT232ScanInput
{
    QString SeekPort; // "*" for any, else an upper-cased port name
    bool SeekPortOK = false;
    TFTVorinDefListFlags List;
};

// What a scan hands to the main thread, whole, when it ends.
struct TFT232ScanResult
{
    TFTVorinDefListFlags List;
    int ListCount = 0;
    QString ActiveSerial;
    bool DiscoverError = false;
    bool SeekPort = false;     // satisfied as far as the sought port goes
    bool SeekPortOK = false;   // the sought port was found
    quint32 ChipsReported = 0; // before the list bound
    bool Completed = false;    // false: the chip list could not be read, or stopped
};

// One scan of the attached chips. It works on a private copy of the list and
// never touches the component, so a component destroyed meanwhile is safe: the
// thread object outlives it and is deleted on the main thread when it ends.
class TRvFT232aCheckThread : public QThread
{
    Q_OBJECT
public:
    TRvFT232aCheckThread(std::shared_ptr<IFtdiLibrary> library, TFT232ScanInput input);

    // Valid once the thread has finished.
    const TFT232ScanResult& Result() const { return FResult; }

    // The scan itself, on the caller's thread; `stop` is asked between chips.
    // The caller holds the library's lock.
    static TFT232ScanResult Scan(IFtdiLibrary& library, const TFT232ScanInput& input,
                                 const std::function<bool()>& stop);

protected:
    void run() override;

private:
    std::shared_ptr<IFtdiLibrary> FLibrary;
    TFT232ScanInput FInput;
    TFT232ScanResult FResult;
};
