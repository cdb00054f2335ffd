/*
 * An editable box of serial ports whose items show a name and hint but carry the bare name as item
 * data; the typed text survives each refill.
 */
#include "gui/TPortComboBox.h"

TPortComboBox::TPortComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // A chosen entry puts its port name in the box, not the hint beside it.
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString name = itemData(index).toString();
        if (!name.isEmpty())
            setEditText(name);
    });
}

void TPortComboBox::SetPorts(const QList<Port>& ports)
{
    const QString text = currentText();
    // Blocked so that clearing and refilling report no index or text change to the owner; the text
    // saved above is put back afterwards.
    const QSignalBlocker block(this);
    clear();
    for (const Port& p : ports)
        addItem(p.hint.isEmpty() ? p.name : p.name + QStringLiteral("   (") + p.hint + u')',
                p.name);
    setEditText(text);
}

QStringList TPortComboBox::PortNames() const
{
    QStringList names;
    for (int i = 0; i < count(); ++i)
        names << itemData(i).toString();
    return names;
}

void TPortComboBox::showPopup()
{
    if (OnDropDown) {
        const QString text = currentText();
        // The owner refills the list just before it opens; the text is restored because the refill
        // may change it.
        OnDropDown();
        setEditText(text);
    }
    QComboBox::showPopup();
}
