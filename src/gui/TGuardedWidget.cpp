#include "gui/TGuardedWidget.h"

void TGuardedWidget::CloseLater()
{
    // Not from inside the guard's own call chain: the close runs as an event.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TGuardedWidget::HoldWidget(QWidget& window, bool held)
{
    window.setEnabled(!held);
    window.setWindowOpacity(held ? 230.0 / 255.0 : 1.0);
}
