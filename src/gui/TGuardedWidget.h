#pragma once

#include "base/IGuardedWindow.h"

#include <QWidget>

// A window a component's close guard can hold while the component's worker
// runs. Other windows that own such a component implement IGuardedWindow the
// same way (HoldWidget does the holding).
class TGuardedWidget : public QWidget, public IGuardedWindow
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    void HoldForWorker(bool held) override { HoldWidget(*this, held); }
    void CloseLater() override;

    static void HoldWidget(QWidget& window, bool held);
};
