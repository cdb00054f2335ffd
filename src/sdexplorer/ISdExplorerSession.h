#pragma once

#include <QString>

class ISdView;

// What the SD explorer window may ask of the card session. Card paths are
// "/NAME" or "/FOLDER/NAME" as the tree's items carry them.
class ISdExplorerSession
{
public:
    virtual ~ISdExplorerSession() = default;

    // The view the session shows the card in; null detaches it. Either way
    // the entries collected so far are dropped.
    virtual void Attach(ISdView* view) = 0;
    // Asked each time the explorer is shown.
    virtual void RequestListing() = 0;
    // Stops playing and lists the card again.
    virtual void RefreshListing() = 0;
    // Empty when the command went out, else why it cannot be sent.
    virtual QString Play(const QString& cardPath, int volume) = 0;
    // `petit`: PetitFS mode wanted; it applies to text and CSV files only.
    // `listedSize`: the file's size from the listing (-1 unknown); with it, a
    // NAME.part left by an earlier download is resumed.
    virtual QString Read(const QString& cardPath, bool petit, qint64 listedSize = -1) = 0;
    virtual void StopPlaying() = 0;
    virtual void StopReceiving() = 0;

    virtual bool Connected() const = 0;
    // The link reads raw packets: a file is coming in.
    virtual bool RxBin() const = 0;
    virtual QString ReceiveFolder() const = 0;
    virtual bool OpenAfterRead() const = 0;
    virtual void SetOpenAfterRead(bool on) = 0;

protected:
    ISdExplorerSession() = default;
    ISdExplorerSession(const ISdExplorerSession&) = default;
    ISdExplorerSession& operator=(const ISdExplorerSession&) = default;
};
