#pragma once

#include <QString>

class TSdTree;

// Where a card session shows the card: the explorer window, or the command
// line's listing. While a view is attached, listings are collected into trees.
class ISdView
{
public:
    virtual ~ISdView() = default;

    // The view's status text (progress and results).
    virtual void ShowStatus(const QString& text) = 0;
    // A listing ended; `complete` is false when it was cut off at a cap.
    virtual void ShowTree(const TSdTree& tree, bool complete) = 0;
    virtual void ShowDownloadProgress(int percent) = 0;
    virtual void HideProgress() = 0;
    // The board has no card.
    virtual void CardMissing() = 0;
    // A download is complete under this path.
    virtual void ShowReceived(const QString& filePath) { (void)filePath; }

protected:
    ISdView() = default;
    ISdView(const ISdView&) = default;
    ISdView& operator=(const ISdView&) = default;
};
