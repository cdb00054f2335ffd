/*
 * Turns the board's listing entries into sorted folder and file lists for the explorer. ParseEntry
 * splits an entry into folder, name and size; Build groups files under folders found through an
 * upper-cased key, sorts files and folders by case-folded collation keys, then rebuilds the index
 * for the sorted positions. selectedFolder records the folder the last entry was looked up under
 * and is remapped after the sort.
 */
#include "sdexplorer/TSdTree.h"

#include "base/Utils.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

TSdEntry TSdTree::ParseEntry(const QString& entry)
{
    // Example: "/Music/Sub/a,b.wav, 1234" becomes "Music\Sub\a,b.wav, 1234", giving folder
    // "Music\Sub", name "a,b.wav" and size 1234.
    QString e = entry.trimmed();
    if (e.startsWith(u'/'))
        e.remove(0, 1);
    e.replace(u'/', u'\\');
    TSdEntry out;
    const qsizetype last = e.lastIndexOf(u'\\');
    if (last >= 0) {
        QString folder = e.left(last + 1).trimmed();
        if (!folder.isEmpty()) {
            // A path that began with "//" still leaves one leading backslash here; it is removed,
            // and chop drops the trailing one.
            if (folder.startsWith(u'\\'))
                folder.remove(0, 1);
            folder.chop(1);
        }
        out.folder = folder.trimmed();
    }
    QString namePart = last >= 0 ? e.mid(last + 1) : e;
    // The size follows the last comma, so a name that holds a comma stays whole.
    bool ok = false;
    const qsizetype comma = namePart.lastIndexOf(u',');
    if (comma >= 0) {
        const qint64 size = namePart.mid(comma + 1).trimmed().toLongLong(&ok);
        if (ok) {
            out.name = namePart.left(comma).trimmed();
            out.size = size;
            return out;
        }
    }
    // Reached when there is no comma or the text after the last comma is not a number; the size is
    // -1 unless namePart parses as a number.
    out.name = CutField(namePart, u","_s);
    const qint64 size = namePart.toLongLong(&ok);
    out.size = ok ? size : -1;
    return out;
}

QString TSdTree::FileNodeText(const QString& name, qint64 size)
{
    // A negative size gives empty parentheses: "name  ()".
    const QString sizeText = size >= 0 ? ByteSizeText(static_cast<quint64>(size)) : QString();
    return name + u"  ("_s + sizeText + u")"_s;
}

QString TSdTree::NodeKey(const QString& text)
{
    // Folder texts that differ only in case or surrounding blanks share one key and so one node.
    return QLocale().toUpper(text).trimmed();
}

int TSdTree::FindFolder(const QString& text) const
{
    return FIndex.value(NodeKey(text), -1);
}

qsizetype TSdTree::FileCount() const
{
    qsizetype n = rootFiles.size();
    for (const Folder& f : folders)
        n += f.files.size();
    return n;
}

namespace {
// Stable order by collation keys; ties keep arrival order.
template <typename T, typename TextOf>
void SortByText(QList<T>& items, const QCollator& collator, TextOf textOf)
{
    if (items.size() < 2)
        return;
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<size_t>(items.size()));
    // Folding first: some locales (C among them) collate with case whatever
    // the collator is told.
    for (const T& item : items)
        keys.push_back(collator.sortKey(textOf(item).toCaseFolded()));
    // Indices are sorted rather than the items, so each item's key is computed once and each item
    // is moved only once.
    std::vector<qsizetype> order(static_cast<size_t>(items.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0;
    });
    QList<T> sorted;
    sorted.reserve(items.size());
    for (qsizetype i : order)
        sorted.append(std::move(items[i]));
    items = std::move(sorted);
}
} // namespace

void TSdTree::Build(const QStringList& entries)
{
    folders.clear();
    rootFiles.clear();
    FIndex.clear();
    // The defaults are reset; expandAll stays true until a file lands in a folder.
    expandAll = true;
    selectedFolder = -2;

    // Only folder nodes are looked up: a file node never holds files, even
    // when a folder's text happens to equal its text.
    int current = -1;
    for (const QString& entry : entries) {
        const TSdEntry e = ParseEntry(entry);
        if (!e.folder.isEmpty()) {
            const QString key = NodeKey(e.folder);
            const auto it = FIndex.constFind(key);
            if (it == FIndex.constEnd()) {
                current = static_cast<int>(folders.size());
                folders.append(Folder{e.folder, u"/"_s + e.folder, {}});
                FIndex.insert(key, current);
                selectedFolder = -1; // a failed search selects the first node
            } else {
                current = it.value();
                // A folder seen before becomes the selected one again.
                selectedFolder = current;
            }
        }
        File file;
        file.name = e.name;
        file.size = e.size;
        file.text = FileNodeText(e.name, e.size);
        // The test runs on the whole node text, size included, without regard to case.
        file.picture =
            file.text.toUpper().contains(u".WAV"_s) ? SdPicture::WavFile : SdPicture::File;
        // An entry without a folder goes to the root, whatever folder the entry before it named.
        if (e.folder.isEmpty() || current < 0) {
            file.path = u"/"_s + e.name;
            rootFiles.append(std::move(file));
        } else {
            file.path = folders.at(current).path + u'/' + e.name;
            folders[current].files.append(std::move(file));
            expandAll = false;
        }
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto fileText = [](const File& f) -> const QString& { return f.text; };
    SortByText(rootFiles, collator, fileText);
    for (Folder& f : folders)
        SortByText(f.files, collator, fileText);

    // The text is kept because sorting changes the indices; the loop below finds the folder's new
    // position.
    const QString selectedText = selectedFolder >= 0 ? folders.at(selectedFolder).text : QString();
    SortByText(folders, collator, [](const Folder& f) -> const QString& { return f.text; });
    // The index still maps to pre-sort positions, so it is rebuilt from the sorted list.
    FIndex.clear();
    for (int i = 0; i < folders.size(); ++i) {
        FIndex.insert(NodeKey(folders.at(i).text), i);
        if (selectedFolder >= 0 && folders.at(i).text == selectedText)
            selectedFolder = i;
    }
}
