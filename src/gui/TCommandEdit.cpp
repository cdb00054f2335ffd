/*
 * A line edit whose Up and Down keys swap its text for an older or newer command from the history
 * set on it; all other keys behave as usual.
 */
#include "gui/TCommandEdit.h"

#include "base/TCommandHistory.h"

#include <QKeyEvent>

TCommandEdit::TCommandEdit(QWidget* parent) : QLineEdit(parent) {}

void TCommandEdit::keyPressEvent(QKeyEvent* event)
{
    if (FHistory && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        const QString text = event->key() == Qt::Key_Up ? FHistory->Older(this->text())
                                                        : FHistory->Newer(this->text());
        setText(text);
        end(false);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
