#pragma once

#include <QComboBox>
#include <QList>
#include <QString>
#include <functional>

// The port box: an editable combo box that lets its owner refill the list each
// time it is opened, or whenever ports come and go.
class TPortComboBox : public QComboBox
{
    Q_OBJECT
public:
    // One entry: the name the link opens and a hint shown beside it (for a
    // stable /dev/serial/by-id name, the kernel's name of the moment).
    struct Port
    {
        QString name;
        QString hint;
    };

    explicit TPortComboBox(QWidget* parent = nullptr);

    std::function<void()> OnDropDown;

    // Replaces the list; the text in the box stays as typed.
    void SetPorts(const QList<Port>& ports);
    // The names in the list, without their hints.
    QStringList PortNames() const;

    void showPopup() override;
};
