// A listing collected line by line stays within its caps and keeps every
// entry it accepts; the tree built from it holds each entry once, finds every
// folder it shows and keeps its display order.
#include "FuzzCheck.h"
#include "base/Utils.h"
#include "sdexplorer/TSdListing.h"
#include "sdexplorer/TSdTree.h"

#include <QCollator>

using namespace Qt::StringLiterals;

// Feeds each LF-separated piece to the listing both as its whitespace-free text and raw, checks
// the pending list against a model of accepted lines after every line, then builds the tree and
// checks its folders, order and selection.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // Small caps, so that cutting off is reached with short inputs.
    TSdListing listing;
    listing.MaxEntries = 40;
    listing.MaxChars = 1500;

    QStringList accepted;
    bool ended = false;
    // A piece may be empty, which the listing must skip.
    const QList<QByteArray> lines = FuzzBytes(data, size).split('\n');
    for (const QByteArray& received : lines) {
        const QString S = RemoveWhiteSpace(FromWire(received));
        const TSdListing::TLine kind = listing.Collect(S, received);
        switch (kind) {
        case TSdListing::TLine::Collected:
            // The model: each collected line, decoded and trimmed, in arrival order; the pending
            // list must equal it after every line.
            accepted.append(FromWire(received).trimmed());
            break;
        case TSdListing::TLine::End:
            FuzzCheck(TSdListing::IsListEnd(received), "only the end line ends");
            FuzzCheck(!listing.Running(), "an ended listing stops its clock");
            ended = true;
            break;
        case TSdListing::TLine::CutOff:
            FuzzCheck(!listing.CutOffText().isEmpty(), "a cut-off says why");
            FuzzCheck(!listing.Running(), "a cut-off listing stops its clock");
            ended = true;
            break;
        case TSdListing::TLine::Skipped:
            FuzzCheck(S.isEmpty() || S == QStringLiteral("+LIST:"),
                      "only empty and start lines are skipped");
            break;
        }
        // Checked after every line, so a cap broken for even one step is caught.
        FuzzCheck(listing.pending == accepted, "the pending list is the accepted entries in order");
        FuzzCheck(listing.pending.size() <= listing.MaxEntries, "the entry cap holds");
        qint64 chars = 0;
        for (const QString& e : std::as_const(listing.pending))
            chars += e.size();
        FuzzCheck(chars <= listing.MaxChars, "the text cap holds");
        // Lines after an end or a cut-off are not fed, since the listing stops collecting there.
        if (ended)
            break;
    }

    TSdTree tree;
    tree.Build(listing.pending);
    // The check requires one file node per pending entry, duplicates counted.
    FuzzCheck(tree.FileCount() == listing.pending.size(), "one file node per entry");

    bool anyInFolder = false;
    // Case-insensitive sort keys of case-folded texts must never decrease from one folder to the
    // next, so "abc" may come before "ABD" but not after it.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 0; i < tree.folders.size(); ++i) {
        const TSdTree::Folder& folder = tree.folders.at(i);
        FuzzCheck(!folder.text.isEmpty(), "no folder node without a text");
        FuzzCheck(tree.FindFolder(folder.text) == i, "every folder is found under its text",
                  folder.text);
        anyInFolder = anyInFolder || !folder.files.isEmpty();
        // The order the tree promises is that of its collation keys.
        if (i > 0) {
            const QString& before = tree.folders.at(i - 1).text;
            FuzzCheck(collator.sortKey(before.toCaseFolded())
                              .compare(collator.sortKey(folder.text.toCaseFolded())) <= 0,
                      "folders in display order", before + u" > "_s + folder.text);
        }
        for (const TSdTree::File& file : folder.files)
            FuzzCheck(!file.name.contains(u'\\') && !file.name.contains(u'/'),
                      "a file name holds no folder", file.name);
    }
    // expandAll must be set exactly when no folder holds a file.
    FuzzCheck(tree.expandAll == !anyInFolder, "expanded exactly when every file is in the root");
    // Values down to -2 are allowed besides valid folder indexes.
    FuzzCheck(tree.selectedFolder >= -2 && tree.selectedFolder < tree.folders.size(),
              "the selected node exists");

    // Every entry that names a folder must find it in the tree, whatever order the entries came
    // in.
    for (const QString& entry : std::as_const(listing.pending)) {
        const TSdEntry e = TSdTree::ParseEntry(entry);
        if (!e.folder.isEmpty())
            FuzzCheck(tree.FindFolder(e.folder) >= 0, "an entry's folder is in the tree", e.folder);
    }
    return 0;
}
