#include "base/TNoticeChannel.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
QEvent::Type NoticeType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Owned by Qt's queue once posted, and freed on the channel's thread: the
// poster never touches it again.
class TNoticeEvent : public QEvent
{
public:
    explicit TNoticeEvent(std::function<void()> call) : QEvent(NoticeType()), Call(std::move(call))
    {}
    std::function<void()> Call;
};
} // namespace

TNoticeChannel::TNoticeChannel(QObject* parent) : QObject(parent) {}

void TNoticeChannel::Post(int code, const QString& text, qint32 number)
{
    PostCall([this, code, text, number] {
        if (OnNotice)
            OnNotice(code, text, number);
    });
}

void TNoticeChannel::PostCall(std::function<void()> call)
{
    QEvent* event = nullptr;
    {
        const std::lock_guard made(FPostLock);
        event = new TNoticeEvent(std::move(call));
    }
    // Posted events to one receiver are delivered in posting order.
    QCoreApplication::postEvent(this, event);
}

void TNoticeChannel::customEvent(QEvent* event)
{
    {
        const std::lock_guard seen(FPostLock);
    }
    if (event->type() != NoticeType()) {
        QObject::customEvent(event);
        return;
    }
    auto* notice = static_cast<TNoticeEvent*>(event);
    if (notice->Call)
        notice->Call();
}
