#pragma once

#include "sdexplorer/ISdView.h"

#include <QIcon>
#include <QList>
#include <QWidget>

class IMainWindowLink;
class ISdExplorerSession;
class QCheckBox;
class QMenu;
class QAction;
class QProgressBar;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TReceivedLink;
class TRvFormSR;
class TSdTree;

// "SD EXPLORER": the card's files as a tree; play, stop, refresh and download.
// A top-level window of its own, freed when closed. It asks the card session
// for everything it sends and is the session's view while it exists; of the
// main window it knows only the narrow link interface.
class TfrmFileList : public QWidget, public ISdView
{
    Q_OBJECT
public:
    // The card path an item stands for: "/" for the root, "/FOLDER" for a
    // folder, "/NAME" or "/FOLDER/NAME" for a file.
    static constexpr int PathRole = Qt::UserRole;
    // A file item's size from the listing (qint64); folders and the root have none.
    static constexpr int SizeRole = Qt::UserRole + 1;

    TfrmFileList(IMainWindowLink& main, ISdExplorerSession& session);
    ~TfrmFileList() override;

    QCheckBox* cbxPetitStyle = nullptr;
    QCheckBox* cbxOpenAfterRead = nullptr;
    QTreeWidget* tv1 = nullptr;
    QProgressBar* pbar = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* actPlay = nullptr;
    QAction* actStop = nullptr;
    QAction* actDownload = nullptr;
    QAction* actRefresh = nullptr;
    // The toolbar beside the menu; its Stop ends a running download first.
    QToolBar* ToolBar1 = nullptr;
    QAction* tbDownload = nullptr;
    QAction* tbPlay = nullptr;
    QAction* tbStop = nullptr;
    QAction* tbRefresh = nullptr;
    TReceivedLink* lbReceived = nullptr;
    TRvFormSR* RvFormSR1 = nullptr;
    QList<QIcon> ImageList1;

    QToolButton* StatusPanel(int index) const;
    void SetPanelText(int index, const QString& text);
    QString PanelText(int index) const;

    // The marquee while a listing is awaited, until the first download makes
    // it a 0..100 bar for good.
    void ShowListingProgress();

    // ISdView
    void ShowStatus(const QString& text) override { SetPanelText(1, text); }
    // Replaces the nodes with the tree built from a listing.
    void ShowTree(const TSdTree& tree, bool complete) override;
    void ShowDownloadProgress(int percent) override;
    void HideProgress() override;
    void CardMissing() override;
    void ShowReceived(const QString& filePath) override;

    void PlaySelected();
    void DownloadSelected();
    void Refresh();
    void StopPlaying();
    // The toolbar's Stop: the running download, else playing.
    void Stop();
    // Right click at a point of the tree's viewport: selection, then the items'
    // state; the menu itself is opened by the caller.
    void PrepareMenu(const QPoint& viewportPos);
    void UpdateMenuState();
    void UpdateToolBarState();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QTreeWidgetItem* SelectedNode() const;
    // Which of Play, Stop and Download the selected node allows.
    void NodeActions(bool& play, bool& stop, bool& download) const;
    void Panel1Click();
    void ShowLinkState();

    IMainWindowLink& FMain;
    ISdExplorerSession& FSession;
    QToolButton* FPanels[2] = {};
    bool FBarIsProgress = false;
};
