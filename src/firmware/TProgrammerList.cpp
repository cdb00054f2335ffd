/*
 * Keeps the programmer entries as a list of strings: USB reports add a USBasp name at the top
 * unless an entry already contains it, and FT232R scans move the fixed FT232R entry to the end or
 * drop it. Both kinds of removal go through Remove, which deletes only the first entry that
 * contains the text.
 */
#include "firmware/TProgrammerList.h"

#include <algorithm>

using namespace Qt::StringLiterals;

bool TProgrammerList::KnownPort(const QString& port)
{
    const QString p = port.trimmed();
    return !p.isEmpty() && !p.contains(u'?');
}

bool TProgrammerList::UsbReport(const QString& usbName, int inout)
{
    if (!usbName.toLower().contains(u"usbasp"_s))
        return false;
    if (inout == 1) {
        FLastUsbasp = usbName;
        const bool listed =
            std::any_of(FEntries.cbegin(), FEntries.cend(),
                        [&usbName](const QString& e) { return e.contains(usbName); });
        if (!listed)
            FEntries.prepend(usbName);
    } else {
        Remove(FLastUsbasp);
    }
    return true;
}

void TProgrammerList::FT232RReport(const QStringList& chipPorts)
{
    const bool found = std::any_of(chipPorts.cbegin(), chipPorts.cend(), KnownPort);
    if (!found) {
        if (!FFT232RText.isEmpty())
            Remove(FFT232RText);
        return;
    }
    FFT232RText = FT232REntry();
    // Removing before appending moves an existing entry to the end instead of listing it twice.
    Remove(FFT232RText);
    FEntries.append(FFT232RText);
}

bool TProgrammerList::Remove(const QString& text)
{
    // Every entry contains the empty text: an unplug reported before any plug
    // must not take the top programmer away.
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < FEntries.size(); ++i) {
        if (FEntries.at(i).contains(text)) {
            FEntries.removeAt(i);
            return true;
        }
    }
    return false;
}
