/*
 * Shows the SD card's files as a tree in a top-level window and turns the user's choices into
 * session calls to play, read to disk, refresh or stop. The session is attached at the end of the
 * constructor and detached in the destructor. In between, it pushes listings, progress, received
 * files and card loss back through ShowTree, the progress methods, ShowReceived and CardMissing.
 * Every item keeps its card path under PathRole, and only file items keep SizeRole, which is how
 * files are told from folders and the root.
 */
#include "gui/TfrmFileList.h"

#include "base/HostServices.h"
#include "gui/GuiUtils.h"
#include "gui/IMainWindowLink.h"
#include "gui/TReceivedLink.h"
#include "gui/TRvFormSR.h"
#include "sdexplorer/ISdExplorerSession.h"
#include "sdexplorer/TSdTree.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int ItemHeight = 19;
// These are indices into ImageList1, so the list in the constructor must keep this order; its two
// empty icons put the refresh icon at 9.
enum Image
{
    ImgFolder = 0,
    ImgFile = 1,
    ImgWav = 2,
    ImgRoot = 3,
    ImgPlay = 4,
    ImgStop = 5,
    ImgDownload = 6,
    ImgRefresh = 9
};
} // namespace

TfrmFileList::TfrmFileList(IMainWindowLink& main, ISdExplorerSession& session)
    : QWidget(nullptr, Qt::Window), FMain(main), FSession(session)
{
    setObjectName(u"frmFileList"_s);
    setWindowTitle(u"SD EXPLORER"_s);
    // Closing deletes the window, and the destructor then detaches it from the session.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(390, 320);
    resize(420, 480);

    QStyle* st = style();
    ImageList1 = {st->standardIcon(QStyle::SP_DirIcon),
                  st->standardIcon(QStyle::SP_FileIcon),
                  st->standardIcon(QStyle::SP_MediaVolume),
                  st->standardIcon(QStyle::SP_DriveHDIcon),
                  st->standardIcon(QStyle::SP_MediaPlay),
                  st->standardIcon(QStyle::SP_MediaStop),
                  st->standardIcon(QStyle::SP_ArrowDown),
                  QIcon(),
                  QIcon(),
                  st->standardIcon(QStyle::SP_BrowserReload)};

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* top = new QWidget(this);
    auto* th = new QVBoxLayout(top);
    th->setContentsMargins(6, 4, 6, 4);
    // This choice is read at each download and saved only when the window closes, while the other
    // box is saved at every click.
    cbxPetitStyle = new QCheckBox(u"Read files in PetitFS mode (*.txt, *.csv)"_s, top);
    cbxPetitStyle->setObjectName(u"cbxPetitStyle"_s);
    cbxOpenAfterRead = new QCheckBox(u"Open file after read"_s, top);
    cbxOpenAfterRead->setObjectName(u"cbxOpenAfterRead"_s);
    th->addWidget(cbxPetitStyle);
    th->addWidget(cbxOpenAfterRead);
    v->addWidget(top);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(u"ToolBar1"_s);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbDownload = ToolBar1->addAction(ImageList1.at(ImgDownload), u"Download"_s);
    tbPlay = ToolBar1->addAction(ImageList1.at(ImgPlay), u"Play"_s);
    tbStop = ToolBar1->addAction(ImageList1.at(ImgStop), u"Stop"_s);
    tbRefresh = ToolBar1->addAction(ImageList1.at(ImgRefresh), u"Refresh"_s);
    tbDownload->setObjectName(u"tbDownload"_s);
    tbPlay->setObjectName(u"tbPlay"_s);
    tbStop->setObjectName(u"tbStop"_s);
    tbRefresh->setObjectName(u"tbRefresh"_s);
    tbStop->setToolTip(u"Stop the download, or playing"_s);
    v->addWidget(ToolBar1);

    tv1 = new QTreeWidget(this);
    tv1->setObjectName(u"tv1"_s);
    tv1->setHeaderHidden(true);
    tv1->setColumnCount(1);
    tv1->setIndentation(19);
    tv1->setSelectionMode(QAbstractItemView::SingleSelection);
    tv1->setSelectionBehavior(QAbstractItemView::SelectRows);
    tv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv1->setUniformRowHeights(true);
    tv1->setContextMenuPolicy(Qt::CustomContextMenu);
    v->addWidget(tv1, 1);

    pbar = new QProgressBar(this);
    pbar->setObjectName(u"pbar"_s);
    pbar->setMaximumHeight(8);
    pbar->setTextVisible(false);
    pbar->hide();
    v->addWidget(pbar);

    lbReceived = new TReceivedLink(this);
    lbReceived->setContentsMargins(6, 2, 6, 2);
    v->addWidget(lbReceived);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(u"StatusBar1"_s);
    bar->setSizeGripEnabled(false);
    // Panel 0 shows the link state and toggles the link when clicked; panel 1 takes the remaining
    // width and shows the last file, path or error.
    const int widths[2] = {100, 180};
    for (int i = 0; i < 2; ++i) {
        FPanels[i] = new QToolButton(bar);
        FPanels[i]->setObjectName(u"StatusPanel"_s + QString::number(i));
        FPanels[i]->setAutoRaise(true);
        FPanels[i]->setMinimumWidth(widths[i]);
        FPanels[i]->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bar->addWidget(FPanels[i], i == 1 ? 1 : 0);
    }
    FPanels[0]->setText(u"disconnected"_s);
    v->addWidget(bar);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(u"PopupMenu1"_s);
    actPlay = PopupMenu1->addAction(ImageList1.at(ImgPlay), u"Play"_s);
    actStop = PopupMenu1->addAction(ImageList1.at(ImgStop), u"Stop"_s);
    PopupMenu1->addSeparator();
    actDownload = PopupMenu1->addAction(ImageList1.at(ImgDownload), u"Pobierz z karty"_s);
    PopupMenu1->addSeparator();
    actRefresh = PopupMenu1->addAction(ImageList1.at(ImgRefresh), u"Odśwież widok"_s);

    connect(actPlay, &QAction::triggered, this, [this] { PlaySelected(); });
    connect(actStop, &QAction::triggered, this, [this] { StopPlaying(); });
    connect(actDownload, &QAction::triggered, this, [this] { DownloadSelected(); });
    connect(actRefresh, &QAction::triggered, this, [this] { Refresh(); });
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { UpdateMenuState(); });
    // Double click, Enter, the toolbar and the menu all lead to PlaySelected, which reads .txt
    // files instead of playing them.
    connect(tv1, &QTreeWidget::itemDoubleClicked, this, [this] { PlaySelected(); });
    // Enter does what a double click does.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* enter = new QShortcut(key, tv1, nullptr, nullptr, Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, [this] { PlaySelected(); });
    }
    connect(tbDownload, &QAction::triggered, this, [this] { DownloadSelected(); });
    connect(tbPlay, &QAction::triggered, this, [this] { PlaySelected(); });
    // The toolbar's Stop also ends a running receive, while the menu's Stop only stops playing.
    connect(tbStop, &QAction::triggered, this, [this] { Stop(); });
    connect(tbRefresh, &QAction::triggered, this, [this] { Refresh(); });
    connect(tv1, &QTreeWidget::currentItemChanged, this, [this] { UpdateToolBarState(); });
    connect(tv1, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateToolBarState(); });
    connect(tv1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PrepareMenu(pos);
        PopupMenu1->popup(tv1->viewport()->mapToGlobal(pos));
    });
    connect(FPanels[0], &QToolButton::clicked, this, [this] { FMain.ToggleLink(); });
    connect(FPanels[1], &QToolButton::clicked, this, [this] { Panel1Click(); });
    // clicked comes only from the user's click, not from setChecked, so the check state set below
    // is not saved back.
    connect(cbxOpenAfterRead, &QCheckBox::clicked, this, [this](bool on) {
        FSession.SetOpenAfterRead(on);
        RvFormSR1->SaveRegINI(u"openafterread"_s, on);
    });

    RvFormSR1 = new TRvFormSR(this);
    RvFormSR1->setObjectName(u"RvFormSR1"_s);
    FSession.SetOpenAfterRead(RvFormSR1->ReadRegINI(u"openafterread"_s, false));
    SetCheckedSilently(cbxOpenAfterRead, FSession.OpenAfterRead());
    SetCheckedSilently(cbxPetitStyle, RvFormSR1->ReadRegINI(u"readPetitMode"_s, false));

    SetTreeItemHeight(tv1, ItemHeight);
    // A bare root is shown until the first listing arrives.
    auto* root = new QTreeWidgetItem(tv1, QStringList{u"/"_s});
    root->setIcon(0, ImageList1.at(ImgRoot));
    root->setData(0, PathRole, u"/"_s);
    RvFormSR1->Loaded();
    UpdateToolBarState();
    // The session is attached only after every widget exists, since it calls back into them.
    FSession.Attach(this);
}

TfrmFileList::~TfrmFileList()
{
    FSession.Attach(nullptr);
}

QToolButton* TfrmFileList::StatusPanel(int index) const
{
    // Indices outside 0..1 give null, so SetPanelText ignores them and PanelText returns an empty
    // string.
    return index >= 0 && index < 2 ? FPanels[index] : nullptr;
}

void TfrmFileList::SetPanelText(int index, const QString& text)
{
    if (QToolButton* b = StatusPanel(index))
        b->setText(text);
}

QString TfrmFileList::PanelText(int index) const
{
    const QToolButton* b = StatusPanel(index);
    return b ? b->text() : QString();
}

void TfrmFileList::ShowLinkState()
{
    SetPanelText(0, FSession.Connected() ? u"connected"_s : u"disconnected"_s);
}

void TfrmFileList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A fresh listing is asked for every time the window is shown.
    FSession.RequestListing();
    ShowLinkState();
}

void TfrmFileList::closeEvent(QCloseEvent* event)
{
    RvFormSR1->SaveRegINI(u"readPetitMode"_s, cbxPetitStyle->isChecked());
    QWidget::closeEvent(event);
}

// A cut-off listing is shown as far as it went; the status says so.
void TfrmFileList::ShowTree(const TSdTree& tree, bool /*complete*/)
{
    // Painting is held off while the tree is cleared and rebuilt; items are built detached and
    // added one level at a time.
    tv1->setUpdatesEnabled(false);
    tv1->clear();
    SetTreeItemHeight(tv1, ItemHeight);
    auto* root = new QTreeWidgetItem(QStringList{u"/"_s});
    root->setIcon(0, ImageList1.at(ImgRoot));
    root->setData(0, PathRole, u"/"_s);
    QList<QTreeWidgetItem*> top;
    top.reserve(tree.folders.size() + tree.rootFiles.size());
    auto fileItem = [this](const TSdTree::File& f) {
        auto* item = new QTreeWidgetItem(QStringList{f.text});
        item->setIcon(0, ImageList1.at(f.picture == SdPicture::WavFile ? ImgWav : ImgFile));
        item->setData(0, PathRole, f.path);
        item->setData(0, SizeRole, f.size);
        return item;
    };
    QList<QTreeWidgetItem*> folderItems;
    for (const TSdTree::Folder& folder : tree.folders) {
        auto* node = new QTreeWidgetItem(QStringList{folder.text});
        node->setIcon(0, ImageList1.at(ImgFolder));
        node->setData(0, PathRole, folder.path);
        QList<QTreeWidgetItem*> files;
        files.reserve(folder.files.size());
        for (const TSdTree::File& f : folder.files)
            files.append(fileItem(f));
        node->addChildren(files);
        top.append(node);
        folderItems.append(node);
    }
    for (const TSdTree::File& f : tree.rootFiles)
        top.append(fileItem(f));
    root->addChildren(top);
    // A selectedFolder of -1 selects the root, and a non-negative value indexes tree.folders and
    // must be below its size. Any other negative value leaves no current item.
    tv1->addTopLevelItem(root);
    // The folder search of the build leaves its last result selected.
    if (tree.selectedFolder == -1)
        tv1->setCurrentItem(root);
    else if (tree.selectedFolder >= 0)
        tv1->setCurrentItem(folderItems.at(tree.selectedFolder));
    if (tree.expandAll)
        tv1->expandAll();
    tv1->setUpdatesEnabled(true);
    HideProgress();
}

void TfrmFileList::ShowListingProgress()
{
    // Once a download has switched the bar to percent mode it stays that way, and a listing then
    // shows it as it is rather than as a busy bar.
    if (!FBarIsProgress)
        pbar->setRange(0, 0);
    pbar->show();
}

void TfrmFileList::ShowDownloadProgress(int percent)
{
    // The bar switches to 0..100 only once; later calls only set the value.
    if (!FBarIsProgress) {
        FBarIsProgress = true;
        pbar->setRange(0, 100);
    }
    pbar->setValue(percent);
    pbar->show();
}

void TfrmFileList::HideProgress()
{
    pbar->hide();
    // Resetting the value makes the next download start from an empty bar.
    if (FBarIsProgress)
        pbar->setValue(0);
}

QTreeWidgetItem* TfrmFileList::SelectedNode() const
{
    const QList<QTreeWidgetItem*> sel = tv1->selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

void TfrmFileList::PlaySelected()
{
    QTreeWidgetItem* node = SelectedNode();
    if (!node)
        return;
    const QString path = node->data(0, PathRole).toString();
    // The extension is taken after the last dot of the last path part and uppercased, so
    // '/REC/A.b.wav' gives '.WAV'. A name with no dot gives an empty extension and the error
    // below.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot >= 0 ? name.mid(dot).toUpper() : QString();
    if (ext == u".TXT"_s) {
        DownloadSelected();
        return;
    }
    if (ext != u".WAV"_s) {
        SetPanelText(1, u"Error: it's not WAV file"_s);
        return;
    }
    // The main window's volume position goes with the request. An empty result means playback
    // started, and the panel then shows the file name.
    const QString error = FSession.Play(path, FMain.VolumePosition());
    SetPanelText(1, error.isEmpty() ? name : error);
}

void TfrmFileList::DownloadSelected()
{
    QTreeWidgetItem* node = SelectedNode();
    if (!node)
        return;
    const QString path = node->data(0, PathRole).toString();
    if (path.endsWith(u'/'))
        return; // the root: no file to read
    const QVariant size = node->data(0, SizeRole);
    // Items without SizeRole, such as folders, pass -1 as the size.
    const QString error =
        FSession.Read(path, cbxPetitStyle->isChecked(), size.isValid() ? size.toLongLong() : -1);
    if (!error.isEmpty()) {
        SetPanelText(1, error);
        return;
    }
    SetPanelText(1, path);
    // The received-file link is hidden while the download's bar is shown.
    lbReceived->hide();
    pbar->show();
}

void TfrmFileList::Refresh()
{
    FSession.RefreshListing();
    SetBusyCursor(true);
    ShowListingProgress();
}

void TfrmFileList::StopPlaying()
{
    FSession.StopPlaying();
}

void TfrmFileList::Stop()
{
    // RxBin tells whether a binary receive is running, and only one of the two is stopped.
    if (FSession.RxBin())
        FSession.StopReceiving();
    else
        FSession.StopPlaying();
}

void TfrmFileList::PrepareMenu(const QPoint& viewportPos)
{
    // When the tree holds only the bare root, a right click keeps the selection. Otherwise it
    // selects the row under the pointer, or clears the selection on empty space, so the menu acts
    // on what was clicked.
    if (tv1->topLevelItemCount() == 1 && tv1->topLevelItem(0)->childCount() == 0)
        return; // only the root: the selection stays as it is
    if (QTreeWidgetItem* node = tv1->itemAt(viewportPos)) {
        tv1->setCurrentItem(node);
    } else {
        tv1->clearSelection();
        tv1->setCurrentItem(nullptr);
    }
}

void TfrmFileList::NodeActions(bool& play, bool& stop, bool& download) const
{
    QTreeWidgetItem* node = SelectedNode();
    // The root is recognised by its text. Play is offered when '.WAV' appears anywhere in the
    // uppercased name, as in 'Take.wav'; stop and download are offered for any other node, folders
    // included.
    const bool usable = node && node->text(0) != u"/"_s;
    play = usable && node->text(0).toUpper().contains(u".WAV"_s);
    stop = usable;
    download = usable;
}

void TfrmFileList::UpdateMenuState()
{
    bool play = false, stop = false, download = false;
    NodeActions(play, stop, download);
    actPlay->setEnabled(play);
    actStop->setEnabled(stop);
    actDownload->setEnabled(download);
    actRefresh->setEnabled(true);
}

void TfrmFileList::UpdateToolBarState()
{
    bool play = false, stop = false, download = false;
    NodeActions(play, stop, download);
    // Only files: a folder or the root has nothing to read or play.
    const QTreeWidgetItem* node = SelectedNode();
    // SizeRole is set only on the file items built in ShowTree.
    const bool file = node && node->data(0, SizeRole).isValid();
    tbDownload->setEnabled(file && download);
    tbPlay->setEnabled(file && play);
    tbStop->setEnabled(true); // stops a download even with nothing selected
    tbRefresh->setEnabled(true);
}

void TfrmFileList::Panel1Click()
{
    // While receiving, the panel cancels the transfer; otherwise it opens the folder where
    // received files go.
    if (FSession.RxBin())
        FSession.StopReceiving();
    else
        ExploreFolder(FSession.ReceiveFolder());
}

void TfrmFileList::ShowReceived(const QString& filePath)
{
    lbReceived->ShowFile(filePath);
}

void TfrmFileList::CardMissing()
{
    // Closing also deletes the window because WA_DeleteOnClose is set.
    if (isVisible())
        close();
}
