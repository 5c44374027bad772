#include "link/CQDDevice.h"

#include "buffer/LargeBytes.h"
#include "link/CancelToken.h"
#include "link/Clock.h"
#include "link/LinkLog.h"

#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kq {
namespace {

// An SPI flash OTP area is erased one security register at a time.
constexpr std::uint32_t kOtpRegisterSize = 256;
// Extra time the firmware needs to switch to the OTP area before each OTP erase pass.
constexpr std::uint64_t kOtpPassExtraMs = 3000;
constexpr int kCompletionChecks = 3;
constexpr int kSelfCheckAnswerSize = 10;

void putLe16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v & 0xFF);
    p[1] = std::uint8_t((v >> 8) & 0xFF);
}

void putLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t((v >> (8 * i)) & 0xFF);
}

/// Longest time one erase pass of a flash chip of this size may take (datasheet worst cases
/// with a margin).
std::uint64_t eraseBudgetMs(std::uint32_t capacity)
{
    if (capacity <= 0x100000u)
        return 20000;
    if (capacity <= 0x200000u)
        return 35000;
    if (capacity <= 0x800000u)
        return 50000;
    if (capacity <= 0x1000000u)
        return 250000;
    return 480000;
}

/// A type or version answer as text: one character per byte, up to the first zero byte.
QString answerText(const QByteArray& answer)
{
    QString text;
    for (char c : answer) {
        if (c == 0)
            break;
        text += QChar(char16_t(std::uint8_t(c)));
    }
    return text;
}

} // namespace

CQDDevice::CQDDevice(UsbBackend& usb, const Clock& clock) : m_usb(usb), m_clock(clock)
{
    m_usb.init();
}

CQDDevice::~CQDDevice()
{
    closeProgrammer();
}

void CQDDevice::setProgressSink(ProgressSink* sink)
{
    m_sink = sink;
}

void CQDDevice::setCancelToken(const CancelToken* token)
{
    m_cancel = token;
}

bool CQDDevice::begin()
{
    m_cancelled = false;
    m_restarted = false;
    m_noChip = false;
    return !cancelRequested();
}

bool CQDDevice::cancelRequested()
{
    if (m_cancel && m_cancel->isRequested())
        m_cancelled = true;
    return m_cancelled;
}

void CQDDevice::abandonDataPhase()
{
    // The firmware still expects the rest of the data phase and would take the next command
    // frame for data. A restart is the one request that puts it back to a known state.
    qCInfo(lcLink) << "data phase abandoned: restarting the programmer";
    restartProgrammer();
    closeProgrammer();
    m_restarted = true;
}

// --- transport ---

void CQDDevice::setProgrammerPath(const QString& path)
{
    QMutexLocker lock(&m_pathMutex);
    m_path = path;
}

QString CQDDevice::programmerPath() const
{
    QMutexLocker lock(&m_pathMutex);
    return m_path;
}

QString CQDDevice::openedPath() const
{
    QMutexLocker lock(&m_pathMutex);
    return m_openedPath;
}

std::vector<UsbDeviceInfo> CQDDevice::listProgrammers(UsbBackend& usb)
{
    usb.findBusses();
    usb.findDevices();
    std::vector<UsbDeviceInfo> found;
    for (const UsbDeviceInfo& device : usb.devices())
        if (device.vendorId == ProgrammerVid && device.productId == ProgrammerPid)
            found.push_back(device);
    // Paths compare port by port as numbers: 1-2 before 1-10, 1-4 before 1-4.1.
    auto ports = [](const std::string& path) {
        std::vector<long> numbers;
        long n = -1;
        for (char c : path) {
            if (c >= '0' && c <= '9') {
                n = (n < 0 ? 0 : n * 10) + (c - '0');
            } else {
                numbers.push_back(n);
                n = -1;
            }
        }
        numbers.push_back(n);
        return numbers;
    };
    std::stable_sort(found.begin(), found.end(), [&](const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
        return ports(a.path) < ports(b.path);
    });
    return found;
}

bool CQDDevice::isWanted(const UsbDeviceInfo& device) const
{
    if (device.vendorId != ProgrammerVid || device.productId != ProgrammerPid)
        return false;
    QMutexLocker lock(&m_pathMutex);
    return m_path.isEmpty() || m_path == QString::fromStdString(device.path);
}

UsbHandle CQDDevice::findProgrammer()
{
    for (const UsbDeviceInfo& device : m_usb.devices()) {
        if (!isWanted(device))
            continue;
        const UsbHandle handle = m_usb.open(device);
        if (handle != kNoUsbHandle) {
            QMutexLocker lock(&m_pathMutex);
            m_openedPath = QString::fromStdString(device.path);
        }
        return handle;
    }
    return kNoUsbHandle;
}

bool CQDDevice::openProgrammer()
{
    QMutexLocker lock(&m_mutex);
    // A handle left open here would leak one file descriptor per re-enumeration (every firmware
    // update and every replug), so the old one goes before the bus is searched again.
    if (m_handle != kNoUsbHandle) {
        m_usb.close(m_handle);
        m_handle = kNoUsbHandle;
    }
    {
        // Whatever this search finds (or nothing), the old handle's path is no longer open.
        QMutexLocker pathLock(&m_pathMutex);
        m_openedPath.clear();
    }
    m_usb.findBusses();
    m_usb.findDevices();
    m_handle = findProgrammer();
    if (m_handle == kNoUsbHandle)
        qCDebug(lcLink) << "no programmer found on the bus";
    return m_handle != kNoUsbHandle;
}

void CQDDevice::closeProgrammer()
{
    QMutexLocker lock(&m_mutex);
    if (m_handle != kNoUsbHandle) {
        m_usb.close(m_handle);
        m_handle = kNoUsbHandle;
    }
    QMutexLocker pathLock(&m_pathMutex);
    m_openedPath.clear();
}

bool CQDDevice::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_handle != kNoUsbHandle;
}

bool CQDDevice::findProgrammerOnBus(UsbDeviceInfo* found)
{
    QMutexLocker lock(&m_mutex);
    m_usb.findBusses();
    m_usb.findDevices();
    for (const UsbDeviceInfo& device : m_usb.devices()) {
        if (isWanted(device)) {
            if (found)
                *found = device;
            return true;
        }
    }
    return false;
}

bool CQDDevice::exchangeLocked()
{
    if (m_handle == kNoUsbHandle)
        return false;
    if (m_usb.claimInterface(m_handle, kProgrammerInterface) < 0) {
        qCDebug(lcLink) << "claiming the interface for a frame failed";
        return false;
    }
    const int written =
        m_usb.bulkWrite(m_handle, kBulkOutEndpoint, m_frame.data(), kFrameSize, kTransferTimeoutMs);
    m_usb.releaseInterface(m_handle, kProgrammerInterface);
    if (written != kFrameSize) {
        qCDebug(lcLink) << "frame write returned" << written;
        return false;
    }
    if (m_usb.claimInterface(m_handle, kProgrammerInterface) < 0) {
        qCDebug(lcLink) << "claiming the interface for an answer failed";
        return false;
    }
    const int read =
        m_usb.bulkRead(m_handle, kBulkInEndpoint, m_frame.data(), kFrameSize, kTransferTimeoutMs);
    m_usb.releaseInterface(m_handle, kProgrammerInterface);
    if (read != kFrameSize) {
        qCDebug(lcLink) << "frame answer read returned" << read;
        return false;
    }
    return true;
}

bool CQDDevice::exchangeFrame()
{
    QMutexLocker lock(&m_mutex);
    return exchangeLocked();
}

bool CQDDevice::exchange(const Frame& command, Frame* answer)
{
    QMutexLocker lock(&m_mutex);
    m_frame = command;
    const bool ok = exchangeLocked();
    if (answer)
        *answer = m_frame;
    return ok;
}

bool CQDDevice::exchangeChipCommand(const Frame& command, const char* operation)
{
    Frame answer{};
    if (!exchange(command, &answer)) {
        qCWarning(lcLink) << operation << "frame exchange failed";
        return false;
    }
    if (answer[1] == std::uint8_t(CommandStatus::NoChip)) {
        // Nothing was driven: an erase would report done at once, a write drop its data and a
        // read see an erased chip. None of that may pass for the chip's own answer.
        qCWarning(lcLink) << operation << "refused: no chip answers in the socket";
        m_noChip = true;
        return false;
    }
    return true;
}

bool CQDDevice::sendBlock(const std::uint8_t* bytes, std::uint32_t n)
{
    QMutexLocker lock(&m_mutex);
    if (m_handle == kNoUsbHandle || n > std::uint32_t(INT_MAX) || (!bytes && n > 0))
        return false;
    if (m_usb.claimInterface(m_handle, kProgrammerInterface) < 0)
        return false;
    const int written = m_usb.bulkWrite(m_handle, kBulkOutEndpoint, bytes, int(n), kTransferTimeoutMs);
    m_usb.releaseInterface(m_handle, kProgrammerInterface);
    if (written != int(n)) {
        qCDebug(lcLink) << "block write of" << n << "bytes returned" << written;
        return false;
    }
    return true;
}

bool CQDDevice::receiveBlock(std::uint8_t* destination, std::uint32_t n)
{
    QMutexLocker lock(&m_mutex);
    if (m_handle == kNoUsbHandle || n > std::uint32_t(INT_MAX) || (!destination && n > 0))
        return false;
    if (m_usb.claimInterface(m_handle, kProgrammerInterface) < 0)
        return false;
    const int read = m_usb.bulkRead(m_handle, kBulkInEndpoint, destination, int(n), kTransferTimeoutMs);
    m_usb.releaseInterface(m_handle, kProgrammerInterface);
    if (read != int(n)) {
        qCDebug(lcLink) << "block read of" << n << "bytes returned" << read;
        return false;
    }
    return true;
}

int CQDDevice::vendorRequest(VendorRequestCode code, std::uint16_t value, QByteArray* answer)
{
    std::array<std::uint8_t, kControlAnswerSize> buffer{};
    int rc = -ENODEV;
    {
        QMutexLocker lock(&m_mutex);
        if (m_handle != kNoUsbHandle)
            rc = m_usb.controlMsg(m_handle, kVendorRequestType, int(code), value, 0, buffer.data(),
                                  kControlAnswerSize, kTransferTimeoutMs);
    }
    if (answer) {
        if (rc >= 1 && rc <= kControlAnswerSize)
            *answer = QByteArray(reinterpret_cast<const char*>(buffer.data()), rc);
        else
            answer->clear();
    }
    return rc;
}

// --- service requests ---

int CQDDevice::readProgrammerType(QByteArray* answer)
{
    return vendorRequest(VendorRequestCode::TypeReq, 0, answer);
}

int CQDDevice::readProgrammerVersion(QByteArray* answer)
{
    return vendorRequest(VendorRequestCode::VersionReq, 0, answer);
}

bool CQDDevice::selfCheck()
{
    QByteArray answer;
    const int rc = vendorRequest(VendorRequestCode::SelfCheckReq, 0, &answer);
    return rc == kSelfCheckAnswerSize && answer.count('\0') == kSelfCheckAnswerSize;
}

int CQDDevice::enterBootloader()
{
    return vendorRequest(VendorRequestCode::BootloaderReq, BootloaderGuard);
}

int CQDDevice::restartProgrammer()
{
    return vendorRequest(VendorRequestCode::RestartReq, 0);
}

bool CQDDevice::completionCheck()
{
    QByteArray answer;
    const int rc = vendorRequest(VendorRequestCode::CompletionReq, 0, &answer);
    return rc == 3 && answer == QByteArrayLiteral("AOK");
}

bool CQDDevice::isBootloaderType(const QString& type)
{
    for (const char* bootloader : kBootloaderTypes) {
        if (type == QLatin1String(bootloader))
            return true;
    }
    return false;
}

bool CQDDevice::identifyProgrammer(QString* type, QString* version)
{
    QByteArray typeAnswer;
    QByteArray versionAnswer;
    const int typeCount = readProgrammerType(&typeAnswer);
    const int versionCount = readProgrammerVersion(&versionAnswer);
    if (typeCount < 1 || versionCount < 1)
        return false;
    QString typeText = answerText(typeAnswer);
    // Normal firmware may name itself anything; the user knows the programmer by its model name.
    if (!isBootloaderType(typeText))
        typeText = QString::fromLatin1(ProgrammerModelName);
    if (type)
        *type = typeText;
    if (version)
        *version = answerText(versionAnswer);
    return true;
}

// --- chip protocols ---

bool CQDDevice::refuseUnevenPages(const ChipRecord& chip, const char* operation)
{
    if (chip.pageSize != 0 && chip.capacity % chip.pageSize == 0)
        return false;
    // A catalogue entry like this cannot be moved in whole pages; guessing a shorter last block
    // could program a partial page the firmware does not expect, so nothing is sent.
    qCWarning(lcLink).noquote() << QStringLiteral(
                                       "%1 refused: chip \"%2 %3\" (%4) has capacity %5 and page size %6, "
                                       "which is not a whole number of pages")
                                       .arg(QLatin1String(operation), chip.manufacturer, chip.chipName,
                                            chip.typeName)
                                       .arg(chip.capacity)
                                       .arg(chip.pageSize);
    return true;
}

void CQDDevice::report(ProgressStage stage, std::uint64_t done, std::uint64_t total)
{
    if (m_sink)
        m_sink->report(stage, done, total);
}

void CQDDevice::finish()
{
    report(ProgressStage::Idle, 0, 0);
}

bool CQDDevice::eraseChip(const ChipRecord& chip, bool includeOtp)
{
    const ChipFamily family = chip.family();
    report(ProgressStage::Erase, 0, 0);
    if (!begin()) {
        finish();
        return false;
    }
    bool result = true;
    Frame command = CommandFrame::forChip(CommandCode::EraseCmd, chip, chip.pageSize, chip.capacity, 0,
                                          ChipArea::AreaMain)
                        .encode();

    if (family != ChipFamily::SpiFlash) {
        // EEPROMs erase within the command's own answer time.
        result = exchangeChipCommand(command, "erase");
        finish();
        return result;
    }

    const std::uint64_t passBudget = eraseBudgetMs(chip.capacity);
    const std::uint32_t registerStep = chip.paramDword != 0 ? chip.paramDword : kOtpRegisterSize;
    std::uint64_t startMs = 0;
    std::uint64_t totalBudget = 0;
    std::uint64_t lastTenths = 0;
    std::uint32_t otpRemaining = chip.otpSize;
    std::uint32_t otpRegister = chip.otpAddress;

    for (bool firstPass = true;; firstPass = false) {
        if (!exchangeChipCommand(command, "erase")) {
            result = false;
            break;
        }
        if (firstPass)
            startMs = m_clock.nowMs();
        totalBudget += passBudget;

        bool transferFailed = false;
        for (;;) {
            // The chip goes on erasing by itself; the host only stops asking. The programmer
            // answers every poll, so the next command finds it in step.
            if (cancelRequested())
                break;
            Frame poll{};
            poll[0] = std::uint8_t(CommandCode::StatusPollCmd);
            Frame answer{};
            if (!exchange(poll, &answer)) {
                transferFailed = true;
                break;
            }
            const std::uint64_t now = m_clock.nowMs();
            const std::uint64_t elapsed = now > startMs ? now - startMs : 0;
            const std::uint64_t tenths = elapsed / 100;
            if (tenths != lastTenths) {
                report(ProgressStage::Erase, elapsed, 0);
                lastTenths = tenths;
            }
            if (answer[0] == kEraseBusy) {
                if (elapsed < totalBudget)
                    continue;
                qCWarning(lcLink) << "erase still busy after" << elapsed << "ms";
                result = false;
                break;
            }
            if (elapsed >= totalBudget) {
                qCWarning(lcLink) << "erase finished only after" << elapsed << "ms";
                result = false;
            }
            break;
        }
        if (transferFailed) {
            qCWarning(lcLink) << "erase status poll failed";
            result = false;
            break;
        }
        if (m_cancelled) {
            result = false;
            break;
        }

        // A timed-out pass does not stop the OTP passes: the user asked for the whole chip and
        // gets as much of it erased as the chip allows.
        if (!firstPass) {
            otpRemaining -= std::min(otpRemaining, kOtpRegisterSize);
            otpRegister += registerStep;
        }
        if (!includeOtp || otpRemaining == 0)
            break;
        totalBudget += kOtpPassExtraMs;
        command = CommandFrame::forChip(CommandCode::EraseCmd, chip, chip.pageSize,
                                        otpRegister + kOtpRegisterSize, otpRegister, ChipArea::AreaOtp)
                      .encode();
    }
    finish();
    return result;
}

std::vector<CQDDevice::ChipPass> CQDDevice::chipPasses(CommandCode command, const ChipRecord& chip,
                                                       bool includeOtp)
{
    std::vector<ChipPass> passes;
    passes.push_back(
        {CommandFrame::forChip(command, chip, chip.pageSize, chip.capacity, 0, ChipArea::AreaMain).encode(),
         chip.capacity, chip.pageSize, 0});
    if (includeOtp && chip.otpSize > 0)
        passes.push_back({CommandFrame::forChip(command, chip, chip.otpSize, chip.otpAddress + chip.otpSize,
                                                chip.otpAddress, ChipArea::AreaOtp)
                              .encode(),
                          chip.otpSize, chip.otpSize, chip.capacity});
    return passes;
}

CQDDevice::PassesEnded CQDDevice::runPasses(CommandCode command, const ChipRecord& chip, bool includeOtp,
                                            ProgressStage stage, const char* operation,
                                            const BlockMover& move)
{
    const std::uint64_t total = chip.operationLength(includeOtp);
    PassesEnded ended = PassesEnded::Done;
    bool morePasses = true;
    for (const ChipPass& pass : chipPasses(command, chip, includeOtp)) {
        if (!morePasses)
            break;
        if (cancelRequested() || !exchangeChipCommand(pass.command, operation))
            return PassesEnded::Stopped;
        for (std::uint64_t offset = 0; offset < pass.length; offset += pass.blockSize) {
            if (cancelRequested()) {
                abandonDataPhase();
                return PassesEnded::Stopped;
            }
            const std::uint64_t at = pass.dataOffset + offset;
            const BlockMoved moved = move(at, pass.blockSize);
            if (moved == BlockMoved::Failed) {
                qCWarning(lcLink) << operation << "block at" << at << "failed";
                ended = PassesEnded::BlockFailed;
                break;
            }
            morePasses = morePasses && moved == BlockMoved::Done;
            report(stage, at + pass.blockSize, total);
        }
    }
    return ended;
}

bool CQDDevice::writeChip(const ChipRecord& chip, const std::uint8_t* data, bool includeOtp)
{
    const std::uint64_t total = chip.operationLength(includeOtp);
    report(ProgressStage::Write, 0, total);
    if (!begin() || refuseUnevenPages(chip, "write") || (!data && total > 0)) {
        finish();
        return false;
    }
    const PassesEnded ended =
        runPasses(CommandCode::WriteCmd, chip, includeOtp, ProgressStage::Write, "write",
                  [&](std::uint64_t at, std::uint32_t n) {
                      return sendBlock(data + at, n) ? BlockMoved::Done : BlockMoved::Failed;
                  });
    if (ended == PassesEnded::Stopped) {
        finish();
        return false;
    }

    // The programmer may still be programming the last page; give it a moment to say so. A
    // programmer that never says so is not a failed write: verify is where data is checked.
    for (int i = 0; i < kCompletionChecks; ++i) {
        if (completionCheck())
            break;
    }
    finish();
    return ended == PassesEnded::Done;
}

bool CQDDevice::readChip(const ChipRecord& chip, std::uint8_t* destination, ReadMode mode, bool includeOtp,
                         ReadTarget target)
{
    const ProgressStage stage = mode == ReadMode::Verify    ? ProgressStage::Verify
                                : mode == ReadMode::Compare ? ProgressStage::Compare
                                                            : ProgressStage::Read;
    const std::uint64_t total = chip.operationLength(includeOtp);
    report(stage, 0, total);
    if (!begin() || refuseUnevenPages(chip, "read") || (!destination && total > 0)) {
        finish();
        return false;
    }

    // Unless the destination is the caller's own scratch area (a verify's or read-back's, thrown
    // away on failure), every pass lands in one area of its own first, copied over only when all
    // of them completed: a failed or cancelled read leaves the caller's bytes as they were. Left
    // uninitialised: nothing reads it before every block has filled it.
    const bool direct = target == ReadTarget::Scratch;
    const LargeBytes area = direct ? LargeBytes() : allocateLargeBytes(std::size_t(total));
    std::uint8_t* const into = direct ? destination : area.get();
    if (!into && total > 0) {
        qCWarning(lcLink) << "no memory for a read of" << total << "bytes";
        finish();
        return false;
    }

    const PassesEnded ended = runPasses(
        CommandCode::ReadCmd, chip, includeOtp, stage, "read", [&](std::uint64_t at, std::uint32_t n) {
            return receiveBlock(into + at, n) ? BlockMoved::Done : BlockMoved::Failed;
        });
    const bool result = ended == PassesEnded::Done;
    if (result && !direct && total > 0)
        std::memcpy(destination, area.get(), std::size_t(total));
    finish();
    return result;
}

bool CQDDevice::scanChip(const ChipRecord& chip, bool includeOtp, ProgressStage stage, const char* operation,
                         const BlockVisitor& visit)
{
    report(stage, 0, chip.operationLength(includeOtp));
    if (!begin() || refuseUnevenPages(chip, operation)) {
        finish();
        return false;
    }
    std::vector<std::uint8_t> block;
    bool looking = true;
    // Once the answer is known, a pass not yet begun is not started; a pass once begun is read to
    // its end even so: the firmware expects the whole data phase, and only a restart would put it
    // back in step.
    const PassesEnded ended = runPasses(CommandCode::ReadCmd, chip, includeOtp, stage, "read",
                                        [&](std::uint64_t at, std::uint32_t n) {
                                            block.resize(n);
                                            if (!receiveBlock(block.data(), n))
                                                return BlockMoved::Failed;
                                            if (looking)
                                                looking = visit(at, block.data(), n);
                                            return looking ? BlockMoved::Done : BlockMoved::DoneLastPass;
                                        });
    finish();
    return ended == PassesEnded::Done;
}

bool CQDDevice::verifyChip(const ChipRecord& chip, const std::uint8_t* expected, bool includeOtp, bool* same,
                           std::uint64_t* firstDifference)
{
    *same = true;
    if (!expected && chip.operationLength(includeOtp) > 0) {
        report(ProgressStage::Verify, 0, 0);
        finish();
        return false;
    }
    // The whole chip is read even after a difference, as a read would be.
    return scanChip(chip, includeOtp, ProgressStage::Verify, "verify",
                    [&](std::uint64_t at, const std::uint8_t* bytes, std::uint32_t n) {
                        if (*same && std::memcmp(bytes, expected + at, n) != 0) {
                            *same = false;
                            if (firstDifference) {
                                std::uint32_t i = 0;
                                while (bytes[i] == expected[at + i])
                                    ++i;
                                *firstDifference = at + i;
                            }
                        }
                        return true;
                    });
}

bool CQDDevice::blankCheckChip(const ChipRecord& chip, bool includeOtp,
                               std::optional<std::uint64_t>* firstNonBlank)
{
    firstNonBlank->reset();
    return scanChip(chip, includeOtp, ProgressStage::BlankCheck, "blank check",
                    [firstNonBlank](std::uint64_t at, const std::uint8_t* bytes, std::uint32_t n) {
                        const std::uint8_t* end = bytes + n;
                        const std::uint8_t* p =
                            std::find_if(bytes, end, [](std::uint8_t b) { return b != 0xFF; });
                        if (p == end)
                            return true;
                        *firstNonBlank = at + std::uint64_t(p - bytes);
                        return false;
                    });
}

bool CQDDevice::readChipId(std::uint8_t id[3])
{
    Frame command{};
    command[0] = std::uint8_t(CommandCode::ReadIdCmd);
    command[1] = std::uint8_t(ChipFamily::SpiFlash);
    Frame answer{};
    if (!exchange(command, &answer))
        return false;
    id[0] = answer[0];
    id[1] = answer[1];
    id[2] = answer[2];
    return true;
}

// --- firmware ---

bool CQDDevice::downloadFirmware(const std::uint8_t* image, std::uint32_t length)
{
    // The bootloader enumerates as a new device, so the handle from before the switch is stale.
    if (!openProgrammer()) {
        qCWarning(lcLink) << "firmware download: no programmer found";
        return false;
    }
    if (length < kFirmwareTrailerSize || !image) {
        qCWarning(lcLink) << "firmware image of" << length << "bytes is too short";
        return false;
    }
    const std::uint32_t imageSize = (length - kFirmwareTrailerSize) / kFirmwareBlockSize * kFirmwareBlockSize;
    std::vector<std::uint8_t> blocks;
    try {
        blocks.assign(image, image + imageSize);
    } catch (const std::bad_alloc&) {
        qCWarning(lcLink) << "no memory for a firmware image of" << length << "bytes";
        return false;
    }

    report(ProgressStage::FirmwareWrite, 0, imageSize);
    bool result = true;
    const std::uint32_t end = FirmwareBaseAddress + imageSize;

    // Returns at the first failed header exchange: nothing later can succeed without it.
    auto transfer = [&]() {
        Frame writeFrame{};
        writeFrame[0] = std::uint8_t(CommandCode::WriteCmd);
        putLe16(&writeFrame[2], kFirmwareBlockSize);
        putLe32(&writeFrame[4], end);
        putLe32(&writeFrame[8], FirmwareBaseAddress);
        if (!exchange(writeFrame))
            return false;
        for (std::uint32_t offset = 0; offset < imageSize; offset += kFirmwareBlockSize) {
            if (!sendBlock(blocks.data() + offset, kFirmwareBlockSize)) {
                qCWarning(lcLink) << "firmware block at" << offset << "failed";
                result = false;
                break;
            }
            report(ProgressStage::FirmwareWrite, offset + kFirmwareBlockSize, imageSize);
        }

        // Sent even after a failed block: the bootloader expects the trailer to close the write.
        Frame trailer{};
        trailer[0] = std::uint8_t(CommandCode::FirmwareTrailerCmd);
        trailer[1] = std::uint8_t(imageSize % 32);
        std::memcpy(&trailer[2], image + imageSize, kFirmwareTrailerSize);
        if (!exchange(trailer))
            return false;

        report(ProgressStage::FirmwareVerify, 0, imageSize);
        Frame readFrame = writeFrame;
        readFrame[0] = std::uint8_t(CommandCode::ReadCmd);
        if (!exchange(readFrame))
            return false;
        std::array<std::uint8_t, kFirmwareBlockSize> readBack{};
        for (std::uint32_t offset = 0; offset < imageSize; offset += kFirmwareBlockSize) {
            if (!receiveBlock(readBack.data(), kFirmwareBlockSize))
                return false;
            if (std::memcmp(readBack.data(), blocks.data() + offset, kFirmwareBlockSize) != 0) {
                qCWarning(lcLink) << "firmware read-back differs in the block at" << offset;
                result = false;
            }
            report(ProgressStage::FirmwareVerify, offset + kFirmwareBlockSize, imageSize);
        }
        return true;
    };
    if (!transfer()) {
        qCWarning(lcLink) << "firmware download: a transfer failed";
        result = false;
    }

    blocks.clear();
    blocks.shrink_to_fit();
    // A restart into an unverified image could leave a programmer that no longer starts; the
    // bootloader stays, so the user can try again.
    if (result)
        restartProgrammer();
    finish();
    return result;
}

} // namespace kq
