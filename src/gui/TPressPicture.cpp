/*
 * A label that acts as a push button. Mouse presses, keys and the accessibility action all go
 * through SetDown, which shifts the picture by moving a spare pixel of margin, and then call the
 * OnMouseDown, OnMouseUp and OnClick callbacks. A factory installed once per process shows every
 * TPressPicture to screen readers as a button whose press action calls Click.
 */
#include "gui/TPressPicture.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {
// A label would reach a screen reader as an unnamed image.
class TPressPictureAccessible : public QAccessibleWidget
{
public:
    explicit TPressPictureAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}

    QStringList actionNames() const override
    {
        // The press action comes first, ahead of the actions the base class offers.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            static_cast<TPressPicture*>(widget())->Click();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* PressPictureFactory(const QString& key, QObject* object)
{
    // Qt asks the factory about every object, keyed by class name, so only TPressPicture gets the
    // button interface; null lets other factories answer.
    if (key == u"TPressPicture"_s && object && object->isWidgetType())
        return new TPressPictureAccessible(static_cast<QWidget*>(object));
    return nullptr;
}
} // namespace

TPressPicture::TPressPicture(const QPixmap& normal, QWidget* parent, const QPixmap& pressed)
    : QLabel(parent), FNormal(normal), FPressed(pressed)
{
    static std::once_flag factoryInstalled;
    // call_once keeps each new picture from installing the factory again.
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(PressPictureFactory); });
    setPixmap(FNormal);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // One spare pixel on each side lets the picture move without the layout moving.
    setContentsMargins(0, 0, 1, 1);
    // The size is the picture's logical size plus the spare pixel: a 64x64 pixmap at device ratio
    // 2 gives 33x33.
    setFixedSize(normal.deviceIndependentSize().toSize() + QSize(1, 1));
}

void TPressPicture::SetDown(bool down)
{
    FDown = down;
    // FDown is kept even without PressShift, so a release still ends the press; only the look is
    // skipped.
    if (!PressShift)
        return;
    // When down, the spare pixel moves from the right and bottom to the left and top, so the
    // picture shifts one pixel right and down inside the same fixed size.
    setContentsMargins(down ? 1 : 0, down ? 1 : 0, down ? 0 : 1, down ? 0 : 1);
    if (!FPressed.isNull())
        setPixmap(down ? FPressed : FNormal);
}

void TPressPicture::Click()
{
    SetDown(true);
    if (OnMouseDown)
        OnMouseDown(this);
    SetDown(false);
    if (OnMouseUp)
        OnMouseUp(this);
    if (OnClick)
        OnClick(this);
}

void TPressPicture::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QLabel::mousePressEvent(event);
    SetDown(true);
    if (OnMouseDown)
        OnMouseDown(this);
}

void TPressPicture::mouseReleaseEvent(QMouseEvent* event)
{
    // A release with no left press on this picture before it goes to QLabel and reports nothing.
    if (event->button() != Qt::LeftButton || !FDown)
        return QLabel::mouseReleaseEvent(event);
    SetDown(false);
    if (OnMouseUp)
        OnMouseUp(this);
    // The click counts only when the button is let go over the picture; releasing outside gives
    // the up report and no click.
    if (rect().contains(event->position().toPoint()) && OnClick)
        OnClick(this);
}

void TPressPicture::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Enter must not also reach the window's default button.
        event->accept();
        // Keys held down repeat, and only the first press clicks.
        if (!event->isAutoRepeat())
            Click();
        return;
    }
    QLabel::keyPressEvent(event);
}

void TPressPicture::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter p(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // One pixel smaller, so the frame's right and bottom edges stay inside the widget.
    option.rect = rect().adjusted(0, 0, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
}
