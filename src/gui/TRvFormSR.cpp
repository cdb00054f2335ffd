/*
 * Saves and restores a window's placement, and passes named settings through to a TRvRegStore.
 * Loaded hooks the window's show to RestorePos and its close request to SavePos, and opens an INI
 * file; before Loaded, nothing is saved on close or destruction. With UseRegistry, placement goes
 * to the store under WindowKey, else to an INI section named after the window, and only the store
 * records the maximized state. Restoring clamps stored values to the usable area of a screen.
 */
#include "gui/TRvFormSR.h"

#include "base/TWindowHook.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

TRvFormSR::TRvFormSR(QWidget* owner)
    : QObject(owner), FMaster(owner), FStore(TRvRegStore::ApplicationName())
{
    // Stored directly: the setter's rule is for names chosen later.
    FIniFileName = AppIniPlaceholder();
}

TRvFormSR::~TRvFormSR()
{
    // As a child of its window this runs while the window is still whole.
    if (FHook && FMaster)
        SavePos();
    delete FHook;
}

void TRvFormSR::Loaded()
{
    // A missing window or an earlier call makes this do nothing, so each window gets one hook.
    if (!FMaster || FHook)
        return;
    FHook = new TWindowHook(FMaster);
    FHook->OnShow = [this] { RestorePos(); };
    FHook->OnCloseQuery = [this](bool canClose) {
        if (canClose)
            SavePos();
        return canClose;
    };
    // Applying the name again turns the placeholder into the executable's own INI path before
    // QSettings opens it.
    SetIniFileName(FIniFileName);
    FIni = std::make_unique<QSettings>(FIniFileName, QSettings::IniFormat);
}

void TRvFormSR::SetIniFileName(const QString& value)
{
    // Any name other than the placeholder switches to custom for good; once custom, even the
    // placeholder is stored literally.
    if (value.trimmed() != AppIniPlaceholder())
        FTypeIniName = TApplicationIniName::asCustom;
    if (FTypeIniName == TApplicationIniName::asCustom) {
        FIniFileName = value;
    } else {
        // The INI path sits beside the executable: "/opt/app/tool" gives "/opt/app/tool.ini".
        const QFileInfo exe(QCoreApplication::applicationFilePath());
        FIniFileName = exe.absolutePath() + u'/' + exe.completeBaseName() + u".ini"_s;
    }
}

void TRvFormSR::SetTypeIniName(TApplicationIniName value)
{
    FTypeIniName = value;
    // Switching back also recomputes the path; switching to custom keeps the current name.
    if (value == TApplicationIniName::asAppIniName)
        SetIniFileName(AppIniPlaceholder());
}

QString TRvFormSR::WindowKey() const
{
    QString key = FStore.MainKey() + u'/' + (FMaster ? FMaster->objectName() : QString());
    // The custom INI name is appended, so windows that use different INI files keep separate
    // placements.
    if (FTypeIniName == TApplicationIniName::asCustom)
        key += u'_' + FIniFileName;
    return key;
}

void TRvFormSR::SavePos()
{
    if (!FMaster)
        return;
    const QRect r(FMaster->pos(), FMaster->size());
    if (UseRegistry) {
        const QString key = WindowKey();
        const Qt::WindowStates st = FMaster->windowState();
        // 2 is maximized, 1 minimized, 0 normal; maximized wins when both flags are set.
        const int state = st.testFlag(Qt::WindowMaximized)   ? 2
                          : st.testFlag(Qt::WindowMinimized) ? 1
                                                             : 0;
        TRvRegStore::WriteText(key + u"/maximized"_s, QString::number(state));
        TRvRegStore::WriteText(key + u"/Width"_s, QString::number(r.width()));
        TRvRegStore::WriteText(key + u"/Height"_s, QString::number(r.height()));
        TRvRegStore::WriteText(key + u"/Top"_s, QString::number(r.y()));
        TRvRegStore::WriteText(key + u"/Left"_s, QString::number(r.x()));
    } else if (FIni) {
        const QString section = FMaster->objectName() + u'/';
        FIni->setValue(section + u"Top"_s, r.y());
        FIni->setValue(section + u"Left"_s, r.x());
        FIni->setValue(section + u"Width"_s, r.width());
        FIni->setValue(section + u"Height"_s, r.height());
        // sync writes the file now instead of waiting for QSettings to write it later.
        FIni->sync();
    }
}

int TRvFormSR::readPlacement(const QString& name, int defaultValue) const
{
    QString text;
    bool ok = false;
    int value = 0;
    if (UseRegistry) {
        if (TRvRegStore::ReadText(WindowKey() + u'/' + name, text))
            value = text.trimmed().toInt(&ok);
    } else if (FIni) {
        const QVariant v = FIni->value(FMaster->objectName() + u'/' + name);
        if (v.isValid())
            value = v.toString().trimmed().toInt(&ok);
    }
    // Missing or non-numeric values give the default: " 120 " reads as 120, "12px" gives the
    // default.
    return ok ? value : defaultValue;
}

QRect TRvFormSR::usableArea() const
{
    // The screen the stored corner lies on (a second monitor), else the window's own.
    constexpr int none = std::numeric_limits<int>::min();
    const int left = readPlacement(u"Left"_s, none);
    const int top = readPlacement(u"Top"_s, none);
    const QScreen* screen = nullptr;
    if (left != none && top != none)
        screen = QGuiApplication::screenAt(QPoint(left, top));
    if (!screen)
        screen = FMaster->screen();
    // With no screen at all, a 1024x768 area is assumed.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void TRvFormSR::RestorePos()
{
    if (!FMaster)
        return;
    // Only the store keeps the maximized flag; a maximized window skips the size and position
    // steps.
    if (UseRegistry && readPlacement(u"maximized"_s, 0) == 2) {
        FMaster->setWindowState(FMaster->windowState() | Qt::WindowMaximized);
        return;
    }
    // Stored values are not trusted: a huge size would take gigabytes for the
    // window's buffers, a far position would hide it. The window must fit.
    const QRect area = usableArea();
    if (!RestoreOnlyPosition) {
        const int w = readPlacement(u"Width"_s, FMaster->width());
        const int h = readPlacement(u"Height"_s, FMaster->height());
        // Each side is clamped to between 1 and the area's size, so a stored 5000x300 on a
        // 1920x1040 area becomes 1920x300; max(1, …) keeps the upper bound valid for an empty
        // area.
        FMaster->resize(std::clamp(w, 1, std::max(1, area.width())),
                        std::clamp(h, 1, std::max(1, area.height())));
    }
    const QScreen* screen = FMaster->screen();
    const QRect sg = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    // With nothing stored, the window is centred on the full geometry of its own screen.
    const int top = readPlacement(u"Top"_s, (sg.height() - FMaster->height()) / 2);
    const int left = readPlacement(u"Left"_s, (sg.width() - FMaster->width()) / 2);
    // Each edge is clamped so the window lies within the area: for an area from 0 to 1919, a width
    // of 800 and a stored left of 1500, left becomes 1120. When the window is larger than the
    // area, the left or top edge wins.
    FMaster->move(std::max(area.left(), std::min(left, area.right() + 1 - FMaster->width())),
                  std::max(area.top(), std::min(top, area.bottom() + 1 - FMaster->height())));
}
