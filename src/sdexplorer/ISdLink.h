#pragma once

#include <QByteArray>
#include <QString>

// What a card session needs of the serial link. The owner also reports every
// command the link accepted to TSdSession::CommandSent, whoever sent it.
class ISdLink
{
public:
    virtual ~ISdLink() = default;

    // Dropped silently while the link is down.
    virtual void Send(const QString& command) = 0;
    virtual bool Connected() const = 0;
    // Raw packets instead of lines, from the link's next read on.
    virtual bool RxBin() const = 0;
    virtual void SetRxBin(bool raw) = 0;
    // Gives a line to the link's receiver as if it were read next: after the
    // line being handled, ahead of anything read later.
    virtual void HandOn(const QByteArray& line) = 0;

protected:
    ISdLink() = default;
    ISdLink(const ISdLink&) = default;
    ISdLink& operator=(const ISdLink&) = default;
};
