#include "base/TRvCloseGuard.h"

#include "base/HostServices.h"
#include "base/IGuardedWindow.h"
#include "base/TWindowHook.h"

TRvCloseGuard::TRvCloseGuard(QObject* window, QString waitText, QObject* parent)
    : QObject(parent), FWindow(window), FWaitText(std::move(waitText))
{
    if (FWindow && FWindow->isWidgetType()) {
        FHook = new TWindowHook(FWindow, this);
        FHook->OnCloseQuery = [this](bool canClose) { return closeQuery(canClose); };
        connect(FWindow, &QObject::destroyed, this, [this] { FWindow = nullptr; });
    }
}

TRvCloseGuard::~TRvCloseGuard() = default;

bool TRvCloseGuard::closeQuery(bool canClose)
{
    if (!canClose)
        return false;
    if (!CanClose || CanClose())
        return true;
    FWaitOnClose = true;
    if (OnWaitThreadEnd)
        OnWaitThreadEnd();
    if (auto* held = dynamic_cast<IGuardedWindow*>(FWindow))
        held->HoldForWorker(true);
    ShowMessageBox(FWaitText, QString(), MB::Ok | MB::IconInformation);
    return false;
}

void TRvCloseGuard::WorkerEnded()
{
    if (!FWaitOnClose)
        return;
    FWaitOnClose = false;
    if (auto* held = dynamic_cast<IGuardedWindow*>(FWindow)) {
        held->HoldForWorker(false);
        held->CloseLater();
    }
}
