/*
 * Implements the chip library with udev for finding chips and libftdi/libusb for talking to them.
 * ListChips builds the device list from udev USB devices with vendor 0403, adding bus and address
 * for reopening. An open looks the serial up in a fresh list. It then either hands a raw USB
 * handle to libftdi for queries, leaving the serial driver attached, or opens through libftdi with
 * detach and reattach for pin work. FCtx holds the current handle, and FIdCtx is used briefly for
 * chip-ID reads. FOpen and FAccess decide which operations are allowed, and FError keeps the
 * latest failure text.
 */
#include "devices/TFtdiLibrary.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <ftdi.h>
#include <libudev.h>
#include <libusb.h>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {
// USB read timeout, in milliseconds, set on every context opened for queries.
constexpr int kQueryTimeoutMs = 1000;

// Lets unique_ptr release each kind of udev object with its own unref function.
struct UdevDeleter
{
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A sysfs attribute as trimmed text, or an empty string when the attribute is missing.
QString sysattr(udev_device* dev, const char* name)
{
    const char* value = udev_device_get_sysattr_value(dev, name);
    return value ? QString::fromLatin1(value).trimmed() : QString();
}

// Maps the bcdDevice release number to a family code. 0x0200 is shared, and the presence of a
// serial attribute picks AM over BM. Unlisted values such as 0x0300 give Unknown.
quint32 deviceType(quint16 bcd, bool hasSerial)
{
    switch (bcd) {
    case 0x0200:
        return hasSerial ? FtDeviceType::AM : FtDeviceType::BM;
    case 0x0400:
        return FtDeviceType::BM;
    case 0x0500:
        return FtDeviceType::C2232;
    case 0x0600:
        return FtDeviceType::R232;
    case 0x0700:
        return FtDeviceType::H2232;
    case 0x0800:
        return FtDeviceType::H4232;
    case 0x0900:
        return FtDeviceType::H232;
    case 0x1000:
        return FtDeviceType::XSeries;
    default:
        return FtDeviceType::Unknown;
    }
}

// Maps a family code back to libftdi's chip type; BM, Unknown and codes without a case all become
// TYPE_BM.
ftdi_chip_type chipType(quint32 deviceType)
{
    switch (deviceType) {
    case FtDeviceType::AM:
        return TYPE_AM;
    case FtDeviceType::C2232:
        return TYPE_2232C;
    case FtDeviceType::R232:
        return TYPE_R;
    case FtDeviceType::H2232:
        return TYPE_2232H;
    case FtDeviceType::H4232:
        return TYPE_4232H;
    case FtDeviceType::H232:
        return TYPE_232H;
    case FtDeviceType::XSeries:
        return TYPE_230X;
    default:
        return TYPE_BM;
    }
}

// "1-2.3" gives 0x123: the bus, then each port on the way, one hex digit each.
quint32 locationId(const QString& sysname)
{
    quint32 loc = 0;
    // Non-numeric parts are skipped, and each number is capped at 15 to fit one hex digit:
    // "3-1.12" gives 0x31C and "1-20" gives 0x1F. With more than eight numbers, the first ones
    // shift out of the 32 bits.
    for (const QString& part : sysname.split(QRegularExpression(u"[-.]"_s))) {
        bool ok = false;
        const uint n = part.toUInt(&ok);
        if (ok)
            loc = (loc << 4) | std::min(n, 15U);
    }
    return loc;
}

// The chip's first tty (interface 0 sorts first).
QString ttyOf(udev* u, udev_device* usb)
{
    const UdevPtr<udev_enumerate> e(udev_enumerate_new(u));
    if (!e)
        return {};
    udev_enumerate_add_match_parent(e.get(), usb);
    udev_enumerate_add_match_subsystem(e.get(), "tty");
    udev_enumerate_scan_devices(e.get());
    udev_list_entry* entry = nullptr;
    // Entries without a device node are passed over; the first entry that has one is returned.
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        const UdevPtr<udev_device> tty(
            udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));
        const char* node = tty ? udev_device_get_devnode(tty.get()) : nullptr;
        if (node)
            return QString::fromLocal8Bit(node);
    }
    return {};
}

// Deleter for the context slots; it accepts null so an empty slot can be reset or destroyed.
void freeContext(ftdi_context* ctx)
{
    if (ctx)
        ftdi_free(ctx);
}

// The libusb device at this bus and address, with a reference the caller drops.
libusb_device* findUsbDevice(libusb_context* usb, int bus, int address)
{
    libusb_device** list = nullptr;
    // A negative count skips the loop and leaves found null. Freeing the list with unref leaves
    // only the reference added for found.
    const ssize_t n = libusb_get_device_list(usb, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) == bus &&
            libusb_get_device_address(list[i]) == address) {
            found = libusb_ref_device(list[i]);
            break;
        }
    }
    if (list)
        libusb_free_device_list(list, 1);
    return found;
}
} // namespace

// Both context slots start empty; context() creates each one on first use.
TFtdiLibrary::TFtdiLibrary() : FCtx(nullptr, freeContext), FIdCtx(nullptr, freeContext) {}

TFtdiLibrary::~TFtdiLibrary()
{
    // Closing here releases a query handle, or reattaches the serial driver after pin work.
    if (FOpen)
        DoClose();
}

// Queries udev afresh on every call, so the result reflects the bus at that moment.
QList<TFtdiLibrary::UdevChip> TFtdiLibrary::ListChips()
{
    QList<UdevChip> chips;
    const UdevPtr<udev> u(udev_new());
    if (!u)
        return chips;
    const UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    if (!e)
        return chips;
    udev_enumerate_add_match_subsystem(e.get(), "usb");
    udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device");
    udev_enumerate_add_match_sysattr(e.get(), "idVendor", "0403");
    udev_enumerate_scan_devices(e.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        const UdevPtr<udev_device> dev(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!dev)
            continue;
        UdevChip chip;
        FtDeviceInfo& info = chip.Info;
        // Kept as a raw pointer because deviceType needs to know whether the attribute exists, not
        // only its text.
        const char* serial = udev_device_get_sysattr_value(dev.get(), "serial");
        info.SerialNumber = serial ? QString::fromLatin1(serial).trimmed() : QString();
        info.Description = sysattr(dev.get(), "product");
        bool ok = false;
        // bcdDevice and idProduct are read as hex: "0600" gives 0x0600, which maps to R232. An
        // unreadable bcdDevice gives Unknown.
        const quint16 bcd = static_cast<quint16>(sysattr(dev.get(), "bcdDevice").toUInt(&ok, 16));
        info.DeviceType = ok ? deviceType(bcd, serial != nullptr) : FtDeviceType::Unknown;
        const uint product = sysattr(dev.get(), "idProduct").toUInt(nullptr, 16);
        // Vendor and product are packed into one value: product 6001 gives 0x04036001.
        info.ID = (0x0403U << 16) | (product & 0xFFFF);
        info.LocID = locationId(QString::fromLatin1(udev_device_get_sysname(dev.get())));
        // Bit value 2 marks high speed, which sysfs reports as a speed of 480.
        if (sysattr(dev.get(), "speed") == u"480"_s)
            info.Flags |= 2;
        info.Port = ttyOf(u.get(), dev.get());
        // -1 marks an unreadable bus or address; findUsbDevice then matches nothing, because
        // libusb numbers are unsigned.
        chip.BusNumber = sysattr(dev.get(), "busnum").toInt(&ok);
        if (!ok)
            chip.BusNumber = -1;
        chip.Address = sysattr(dev.get(), "devnum").toInt(&ok);
        if (!ok)
            chip.Address = -1;
        chips.append(chip);
    }
    return chips;
}

// Stores the text for ErrorText and passes the status through, so callers can write return
// fail(...).
int TFtdiLibrary::fail(int status, const QString& text)
{
    FError = text;
    return status;
}

int TFtdiLibrary::ftdiFail(int status, const QString& what)
{
    // Appends libftdi's own message about the latest failure on the main context.
    return fail(status, what + u": "_s + QString::fromLocal8Bit(ftdi_get_error_string(FCtx.get())));
}

// Gate for operations that need a chip open for pins. It returns Ok in that case, NotSupported
// when the chip is open for queries only, and InvalidHandle when nothing is open; FError gets the
// reason.
int TFtdiLibrary::pinsStatus(const char* what)
{
    if (FOpen && FAccess == FtAccess::Pins)
        return FtStatus::Ok;
    return fail(FOpen ? FtStatus::NotSupported : FtStatus::InvalidHandle,
                QString::fromLatin1(what) +
                    (FOpen ? u": the chip is open for queries only"_s : u": no chip is open"_s));
}

// Creates the libftdi context lazily; a null result means ftdi_new failed, which callers report as
// InsufficientResources.
ftdi_context* TFtdiLibrary::context(std::unique_ptr<ftdi_context, void (*)(ftdi_context*)>& slot)
{
    if (!slot)
        slot.reset(ftdi_new());
    return slot.get();
}

int TFtdiLibrary::openQuery(ftdi_context* ctx, const UdevChip& chip)
{
    libusb_device* dev = findUsbDevice(ctx->usb_ctx, chip.BusNumber, chip.Address);
    if (!dev)
        return fail(FtStatus::DeviceNotFound,
                    u"the chip "_s + chip.Info.SerialNumber + u" is not on the USB bus"_s);
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(dev, &handle);
    // The lookup reference can be dropped straight after libusb_open, because an open handle holds
    // its own reference to the device.
    libusb_unref_device(dev);
    if (r != 0)
        return fail(FtStatus::DeviceNotOpened, u"cannot open the chip "_s + chip.Info.SerialNumber +
                                                   u": "_s +
                                                   QString::fromLatin1(libusb_strerror(r)));
    // The handle is given to libftdi without claiming an interface or detaching the kernel driver,
    // so the tty keeps working.
    ftdi_set_usbdev(ctx, handle);
    ctx->type = chipType(chip.Info.DeviceType);
    ctx->usb_read_timeout = kQueryTimeoutMs;
    return FtStatus::Ok;
}

int TFtdiLibrary::DoOpenBySerial(const QByteArray& serial, FtAccess access)
{
    // A handle left open would keep its driver detached for good.
    if (FOpen)
        DoClose();
    // Without this check, an empty serial would match a chip whose serial attribute is missing or
    // blank.
    if (serial.isEmpty())
        return fail(FtStatus::DeviceNotFound, u"no serial number to open"_s);
    const QList<UdevChip> chips = ListChips();
    // Compares the Latin-1 bytes of each listed serial with the buffer; if two chips share a
    // serial, the first listed wins.
    const auto it = std::find_if(chips.begin(), chips.end(), [&](const UdevChip& c) {
        return c.Info.SerialNumber.toLatin1() == serial;
    });
    if (it == chips.end())
        return fail(FtStatus::DeviceNotFound,
                    u"no FTDI chip with serial "_s + QString::fromLatin1(serial));
    ftdi_context* ctx = context(FCtx);
    if (!ctx)
        return fail(FtStatus::InsufficientResources, u"libusb cannot start"_s);
    if (access == FtAccess::Query) {
        const int status = openQuery(ctx, *it);
        if (status != FtStatus::Ok)
            return status;
    } else {
        libusb_device* dev = findUsbDevice(ctx->usb_ctx, it->BusNumber, it->Address);
        if (!dev)
            return fail(FtStatus::DeviceNotFound,
                        u"the chip "_s + it->Info.SerialNumber + u" is not on the USB bus"_s);
        // Pin work always uses the chip's first interface.
        ftdi_set_interface(ctx, INTERFACE_A);
        // libusb reattaches the serial driver when the interface is released.
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        // Opening claims the interface and detaches the serial driver as configured above. The
        // lookup reference is released whatever the result.
        const int r = ftdi_usb_open_dev(ctx, dev);
        libusb_unref_device(dev);
        if (r < 0)
            return ftdiFail(FtStatus::DeviceNotOpened,
                            u"cannot open the chip "_s + it->Info.SerialNumber);
    }
    // FOpen and FAccess are set only after a successful open, so a failed open leaves nothing
    // open; any earlier handle was already closed above.
    FOpen = true;
    FAccess = access;
    return FtStatus::Ok;
}

int TFtdiLibrary::DoClose()
{
    // FOpen is cleared before closing, so a failed libftdi close still counts as closed.
    if (!FOpen)
        return fail(FtStatus::InvalidHandle, u"close: no chip is open"_s);
    FOpen = false;
    if (FAccess == FtAccess::Query) {
        // The query handle is closed directly and removed from the context so the context no
        // longer refers to it.
        libusb_close(FCtx->usb_dev);
        ftdi_set_usbdev(FCtx.get(), nullptr);
        return FtStatus::Ok;
    }
    if (ftdi_usb_close(FCtx.get()) < 0)
        return ftdiFail(FtStatus::IoError, u"close"_s);
    return FtStatus::Ok;
}

int TFtdiLibrary::DoWrite(quint8 byte)
{
    // Write reports a byte count, so every failure returns 0 and leaves the reason in ErrorText.
    if (pinsStatus("write") != FtStatus::Ok)
        return 0;
    const unsigned char data = byte;
    const int n = ftdi_write_data(FCtx.get(), &data, 1);
    if (n < 0) {
        ftdiFail(FtStatus::IoError, u"write"_s);
        return 0;
    }
    return n;
}

int TFtdiLibrary::DoResetDevice()
{
    if (const int status = pinsStatus("reset device"); status != FtStatus::Ok)
        return status;
    return ftdi_usb_reset(FCtx.get()) < 0 ? ftdiFail(FtStatus::IoError, u"reset device"_s)
                                          : FtStatus::Ok;
}

// A USB port reset would make the chip enumerate again and drop its tty for a
// while; clearing both FIFOs is the part of it the pin work needs.
int TFtdiLibrary::DoResetPort()
{
    if (const int status = pinsStatus("reset port"); status != FtStatus::Ok)
        return status;
    return ftdi_tcioflush(FCtx.get()) < 0 ? ftdiFail(FtStatus::IoError, u"reset port"_s)
                                          : FtStatus::Ok;
}

int TFtdiLibrary::DoGetQueueStatus(quint32& bytesWaiting)
{
    bytesWaiting = 0;
    if (const int status = pinsStatus("queue status"); status != FtStatus::Ok)
        return status;
    unsigned short modem = 0;
    // A failed poll is reported as IoError. On success, the count is the bytes libftdi already
    // holds in its own read buffer.
    if (ftdi_poll_modem_status(FCtx.get(), &modem) < 0)
        return ftdiFail(FtStatus::IoError, u"queue status"_s);
    bytesWaiting = FCtx->readbuffer_remaining;
    return FtStatus::Ok;
}

int TFtdiLibrary::DoCreateDeviceInfoList(quint32& count)
{
    // The snapshot lets GetDeviceInfoList return exactly the chips that count described, even if
    // the bus changes between the two calls.
    FList = ListChips();
    count = static_cast<quint32>(FList.size());
    return FtStatus::Ok;
}

int TFtdiLibrary::DoGetDeviceInfoList(QList<FtDeviceInfo>& list)
{
    // Before any CreateDeviceInfoList, FList is empty and so is the result.
    list.clear();
    for (const UdevChip& chip : std::as_const(FList))
        list.append(chip.Info);
    return FtStatus::Ok;
}

int TFtdiLibrary::DoReadEEPROM(FtEeprom& eeprom)
{
    // Allowed for both access kinds, unlike the pin operations.
    if (!FOpen)
        return fail(FtStatus::InvalidHandle, u"read EEPROM: no chip is open"_s);
    ftdi_context* ctx = FCtx.get();
    // Both the read and the decode must succeed; a failed decode is reported as a failed read.
    if (ftdi_read_eeprom(ctx) < 0 || ftdi_eeprom_decode(ctx, 0) < 0)
        return ftdiFail(FtStatus::EepromReadFailed, u"read EEPROM"_s);
    int cbus0 = -1;
    if (ftdi_get_eeprom_value(ctx, CBUS_FUNCTION_0, &cbus0) == 0)
        eeprom.Cbus0 = cbus0;
    char manufacturer[128] = {};
    char product[128] = {};
    char serial[128] = {};
    // If the strings cannot be fetched, the three fields stay empty.
    if (ftdi_eeprom_get_strings(ctx, manufacturer, sizeof manufacturer, product, sizeof product,
                                serial, sizeof serial) == 0) {
        eeprom.Manufacturer = QString::fromLatin1(manufacturer);
        eeprom.Description = QString::fromLatin1(product);
        eeprom.SerialNumber = QString::fromLatin1(serial);
    }
    return FtStatus::Ok;
}

int TFtdiLibrary::DoSetLatencyTimer(quint8 milliseconds)
{
    if (const int status = pinsStatus("set latency"); status != FtStatus::Ok)
        return status;
    return ftdi_set_latency_timer(FCtx.get(), milliseconds) < 0
               ? ftdiFail(FtStatus::IoError, u"set latency"_s)
               : FtStatus::Ok;
}

int TFtdiLibrary::DoGetBitMode(quint8& pins)
{
    pins = 0;
    if (const int status = pinsStatus("get bit mode"); status != FtStatus::Ok)
        return status;
    unsigned char value = 0;
    if (ftdi_read_pins(FCtx.get(), &value) < 0)
        return ftdiFail(FtStatus::IoError, u"get bit mode"_s);
    pins = value;
    return FtStatus::Ok;
}

int TFtdiLibrary::DoSetBitMode(quint8 mask, quint8 mode)
{
    if (const int status = pinsStatus("set bit mode"); status != FtStatus::Ok)
        return status;
    return ftdi_set_bitmode(FCtx.get(), mask, mode) < 0
               ? ftdiFail(FtStatus::IoError, u"set bit mode"_s)
               : FtStatus::Ok;
}

int TFtdiLibrary::DoGetNumChipIds(quint32& count)
{
    // Only R232 chips are collected. The list is rebuilt on each call, and the indexes given to
    // GetChipIdSerial and GetChipId refer to it.
    FIdList.clear();
    for (const UdevChip& chip : ListChips()) {
        if (chip.Info.DeviceType == FtDeviceType::R232)
            FIdList.append(chip);
    }
    count = static_cast<quint32>(FIdList.size());
    return FtStatus::Ok;
}

int TFtdiLibrary::DoGetChipIdSerial(quint32 index, QString& serial)
{
    // Any index at or past the latest count fails; before any GetNumChipIds the list is empty, so
    // every index fails.
    if (index >= static_cast<quint32>(FIdList.size()))
        return fail(FtStatus::InvalidParameter, u"no chip at this index"_s);
    serial = FIdList.at(index).Info.SerialNumber;
    return FtStatus::Ok;
}

int TFtdiLibrary::DoGetChipId(quint32 index, quint32& chipId)
{
    if (index >= static_cast<quint32>(FIdList.size()))
        return fail(FtStatus::InvalidParameter, u"no chip at this index"_s);
    // A separate context is used, so a chip open through FCtx stays open while chip IDs are read.
    ftdi_context* ctx = context(FIdCtx);
    if (!ctx)
        return fail(FtStatus::InsufficientResources, u"libusb cannot start"_s);
    const int status = openQuery(ctx, FIdList.at(index));
    if (status != FtStatus::Ok)
        return status;
    unsigned int id = 0;
    const int r = ftdi_read_chipid(ctx, &id);
    // The error text is captured before the handle is closed, while it still describes the read.
    const QString why = QString::fromLocal8Bit(ftdi_get_error_string(ctx));
    // The handle is released whether or not the read worked, so each chip-ID read opens and closes
    // the chip.
    libusb_close(ctx->usb_dev);
    ftdi_set_usbdev(ctx, nullptr);
    if (r < 0)
        return fail(FtStatus::IoError, u"read chip ID: "_s + why);
    chipId = id;
    return FtStatus::Ok;
}

QString TFtdiLibrary::DoErrorText()
{
    return FError;
}

// Shares one library among all current holders; once every holder has released it, the next call
// builds a new one. The mutex makes concurrent first calls agree on a single instance.
std::shared_ptr<IFtdiLibrary> ProcessFtdiLibrary()
{
    static std::mutex guard;
    static std::weak_ptr<IFtdiLibrary> current;
    const std::lock_guard lock(guard);
    std::shared_ptr<IFtdiLibrary> library = current.lock();
    if (!library) {
        library = std::make_shared<TFtdiLibrary>();
        current = library;
    }
    return library;
}
