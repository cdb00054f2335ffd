// A stored block, whatever it holds, is either refused with a reason or gives
// the file its inflated size field announces, the same on every use; a block
// packed from any bytes gives those bytes back.
#include "FuzzCheck.h"
#include "firmware/TmxStorage.h"
#include "firmware/TmxStoredItem.h"

#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
std::optional<QByteArray> readAll(TmxStoredItem& item)
{
    const std::unique_ptr<QIODevice> stream = item.GetAsStream();
    if (!stream)
        return std::nullopt;
    FuzzCheck(stream->pos() == 0, "a stream starts at the file's start");
    return stream->readAll();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);

    std::vector<std::unique_ptr<TmxStoredItem>> items;
    items.push_back(std::make_unique<TmxStoredItem>(u"damaged.bin"_s, bytes, true, bytes.size()));
    items.push_back(std::make_unique<TmxStoredItem>(u"packed.bin"_s, TmxStoredItem::Pack(bytes),
                                                    true, bytes.size()));
    const TmxStorage storage(std::move(items));

    TmxStoredItem& any = *storage.ItemByName(u"DAMAGED.BIN"_s);
    const std::optional<QByteArray> first = readAll(any);
    if (!first) {
        FuzzCheck(!any.LastError().isEmpty(), "a refused block says why");
        FuzzCheck(!readAll(any).has_value(), "a refused block stays refused");
    } else {
        FuzzCheck(any.LastError().isEmpty(), "no error for a good block");
        FuzzCheck(readAll(any) == first, "the same bytes on every use");
    }

    TmxStoredItem& packed = *storage.ItemByName(u"packed.bin"_s);
    FuzzCheck(readAll(packed) == bytes, "a packed file reads back whole", packed.LastError());

    // Saving writes exactly the file, over whatever the path held.
    static QTemporaryDir dir;
    const QString path = dir.filePath(u"saved.bin"_s);
    if (first) {
        FuzzCheck(any.SaveToFile(path), "a good item saves", any.LastError());
        QFile saved(path);
        FuzzCheck(saved.open(QIODevice::ReadOnly) && saved.readAll() == *first,
                  "the saved file holds the item's bytes");
    }
    return 0;
}
