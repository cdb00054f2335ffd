#pragma once

#include <QString>
#include <QStringList>

// The hardware programmers attached, in the order the firmware page offers
// them: a USBasp goes to the top (and so is preselected), the board's own
// FT232R entry always to the bottom.
class TProgrammerList
{
public:
    // The entry of the board's FT232R.
    static QString FT232REntry() { return QStringLiteral("QLS-FT232R"); }

    // A USB device report. Only names containing "usbasp" (any case) count;
    // true when the report was one of them. inout 1: arrival, else removal
    // of the USBasp last reported as arrived.
    bool UsbReport(const QString& usbName, int inout);
    // An FT232R scan: the ports of the valid chips, in scan order. A chip
    // with a known port (re)appends the entry; none removes it.
    void FT232RReport(const QStringList& chipPorts);

    // Deletes the first entry containing `text`; true when one was deleted.
    // A blank text matches nothing.
    bool Remove(const QString& text);

    const QStringList& Entries() const { return FEntries; }
    int Count() const { return static_cast<int>(FEntries.size()); }
    QString LastUsbasp() const { return FLastUsbasp; }
    // The FT232R entry text last put into the list (empty until then).
    QString FT232RText() const { return FFT232RText; }

    // True when a chip's port names a serial device ("COM?" and blanks do not).
    static bool KnownPort(const QString& port);

private:
    QStringList FEntries;
    QString FLastUsbasp;
    QString FFT232RText;
};
