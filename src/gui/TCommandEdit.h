#pragma once

#include <QLineEdit>

class TCommandHistory;

// The terminal's command box: Up and Down recall the commands of a history.
class TCommandEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TCommandEdit(QWidget* parent = nullptr);

    // Not owned; null turns the recall off.
    void SetHistory(TCommandHistory* history) { FHistory = history; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TCommandHistory* FHistory = nullptr;
};
