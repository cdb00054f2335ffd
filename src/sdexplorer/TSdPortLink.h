#pragma once

#include "sdexplorer/ISdLink.h"

#include <QPointer>

class TRvComPort;

// A card session's link over the program's serial component.
class TSdPortLink : public ISdLink
{
public:
    explicit TSdPortLink(TRvComPort& port);

    void Send(const QString& command) override;
    bool Connected() const override;
    bool RxBin() const override;
    void SetRxBin(bool raw) override;
    void HandOn(const QByteArray& line) override;

private:
    QPointer<TRvComPort> FPort;
};
