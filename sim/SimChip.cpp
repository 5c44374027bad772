#include "sim/SimChip.h"

#include "settings/SaveFile.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kq {
namespace {

constexpr std::uint8_t kErased = 0xFF;

bool isSpiFlash(std::uint8_t family)
{
    return family == std::uint8_t(ChipFamily::SpiFlash);
}

/// The main-array index of byte offset of a data phase when the n bytes from there map one to one
/// onto consecutive main-array cells (no OTP mapping, no wrap, all inside the array), else -1.
/// Whole pages take this path, so a 16 MiB transfer costs a memcpy rather than a lookup per byte.
std::int64_t mainArrayRun(const CommandFrame& frame, std::uint64_t offset, std::size_t n,
                          std::size_t mainSize)
{
    if (frame.isOtp())
        return -1;
    std::uint64_t address = std::uint64_t(frame.start) + offset;
    if (isSpiFlash(frame.family) && frame.paramWord == 3) {
        address &= 0xFFFFFF;
        if (address + n > 0x1000000)
            return -1; // the run wraps onto the first 16 MiB part way
    }
    return address + n <= mainSize ? std::int64_t(address) : -1;
}

/// Reads exactly n bytes; false on an error or an early end.
bool readFully(QFile& file, std::uint8_t* to, std::size_t n)
{
    while (n > 0) {
        const qint64 got = file.read(reinterpret_cast<char*>(to), qint64(n));
        if (got <= 0)
            return false;
        to += got;
        n -= std::size_t(got);
    }
    return true;
}

} // namespace

SimChip::SimChip(ChipRecord record)
    : m_record(std::move(record)), m_main{allocateLargeBytes(m_record.capacity), m_record.capacity},
      m_otp(m_record.otpSize, kErased)
{
    if (!m_main.bytes)
        throw std::bad_alloc();
}

void SimChip::prepareMain() const
{
    if (m_mainReady)
        return;
    std::fill(m_main.begin(), m_main.end(), kErased);
    m_mainReady = true;
}

QByteArray SimChip::image() const
{
    prepareMain();
    QByteArray bytes;
    bytes.reserve(qsizetype(imageSize()));
    bytes.append(reinterpret_cast<const char*>(m_main.data()), qsizetype(m_main.size()));
    bytes.append(reinterpret_cast<const char*>(m_otp.data()), qsizetype(m_otp.size()));
    return bytes;
}

bool SimChip::setImage(const QByteArray& bytes, QString* error)
{
    if (std::uint64_t(bytes.size()) != imageSize()) {
        if (error)
            *error = QStringLiteral("the chip's memory is %1 bytes (main array %2 + OTP %3), not %4")
                         .arg(imageSize())
                         .arg(m_main.size())
                         .arg(m_otp.size())
                         .arg(bytes.size());
        return false;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    std::copy_n(p, m_main.size(), m_main.begin());
    m_mainReady = true;
    std::copy_n(p + m_main.size(), m_otp.size(), m_otp.begin());
    return true;
}

bool SimChip::loadImage(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.exists()) {
        prepareMain();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        prepareMain();
        if (error)
            *error = QStringLiteral("cannot read the chip image %1: %2").arg(path, file.errorString());
        return false;
    }
    const auto size = std::uint64_t(file.size());
    // A plain dump of the main array is taken too; its OTP area starts erased.
    const bool mainOnly = size == m_main.size() && !m_otp.empty();
    if (size != imageSize() && !mainOnly) {
        prepareMain();
        if (error) {
            *error = QStringLiteral("the chip image %1 holds %2 bytes, but %3 %4 takes %5 (the main array)")
                         .arg(path)
                         .arg(size)
                         .arg(m_record.manufacturer, m_record.chipName)
                         .arg(m_main.size());
            if (!m_otp.empty())
                *error += QStringLiteral(" or %1 (main array %2 + OTP %3)")
                              .arg(imageSize())
                              .arg(m_main.size())
                              .arg(m_otp.size());
        }
        return false;
    }
    m_imageMainOnly = mainOnly;
    // Straight into the cells: a copy of a 32 MiB image would double what the simulator holds.
    if (!readFully(file, m_main.data(), m_main.size()) ||
        (!mainOnly && !readFully(file, m_otp.data(), m_otp.size()))) {
        // Half a file in the cells would be a chip nobody wrote: the chip stays erased instead.
        std::fill(m_main.begin(), m_main.end(), kErased);
        std::fill(m_otp.begin(), m_otp.end(), kErased);
        m_mainReady = true;
        if (error)
            *error = QStringLiteral("cannot read the chip image %1: %2").arg(path, file.errorString());
        return false;
    }
    m_mainReady = true;
    return true;
}

bool SimChip::saveImage(const QString& path, QString* error) const
{
    prepareMain();
    QSaveFile file(path);
    const auto writeAll = [&file](const std::uint8_t* cells, std::size_t n) {
        return n == 0 || file.write(reinterpret_cast<const char*>(cells), qint64(n)) == qint64(n);
    };
    // A main-array dump keeps its shape until the OTP area holds something to keep.
    if (m_imageMainOnly &&
        std::any_of(m_otp.begin(), m_otp.end(), [](std::uint8_t b) { return b != kErased; }))
        m_imageMainOnly = false;
    const QString what = QStringLiteral("cannot write the chip image %1").arg(path);
    if (!file.open(QIODevice::WriteOnly) || !writeAll(m_main.data(), m_main.size()) ||
        (!m_imageMainOnly && !writeAll(m_otp.data(), m_otp.size())))
        return abandonSaveFile(file, what, error);
    return commitSaveFile(file, what, error);
}

bool SimChip::parametersUsable(const CommandFrame& frame, QString* why)
{
    auto refuse = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (frame.area > std::uint8_t(ChipArea::AreaOtp))
        return refuse(QStringLiteral("area %1 is neither main (0) nor OTP (1)").arg(frame.area));
    const unsigned addressBytes = frame.paramWord & 0xFF;
    switch (ChipFamily(frame.family)) {
    case ChipFamily::SpiFlash:
        if (frame.paramWord != 3 && frame.paramWord != 4)
            return refuse(
                QStringLiteral("SPI flash address width %1 is neither 3 nor 4").arg(frame.paramWord));
        // Registers closer together than their own size would overlap: no chip is built so.
        if (frame.paramDword != 0 && frame.paramDword < kRegisterSize)
            return refuse(
                QStringLiteral("OTP register step %1 is below %2").arg(frame.paramDword).arg(kRegisterSize));
        return true;
    case ChipFamily::Eeprom24:
        if (addressBytes < 1 || addressBytes > 2)
            return refuse(QStringLiteral("24 EEPROM with %1 address bytes").arg(addressBytes));
        return true;
    case ChipFamily::Eeprom25:
        if (addressBytes < 1 || addressBytes > 3)
            return refuse(QStringLiteral("25 EEPROM with %1 address bytes").arg(addressBytes));
        return true;
    case ChipFamily::Eeprom93:
        // The firmware drives the ORG pin from the word width; there is no third organisation.
        if (frame.paramWord != 8 && frame.paramWord != 16)
            return refuse(QStringLiteral("93 EEPROM word width %1 is neither 8 nor 16").arg(frame.paramWord));
        return true;
    case ChipFamily::HoppingCode:
    case ChipFamily::Unknown:
        return true;
    }
    return true;
}

std::int64_t SimChip::otpIndexOfAddress(std::uint64_t address) const
{
    if (m_otp.empty() || address < m_record.otpAddress)
        return -1;
    const std::uint64_t distance = address - m_record.otpAddress;
    const std::uint64_t step = family() == ChipFamily::SpiFlash ? m_record.paramDword : 0;
    std::uint64_t index = distance;
    if (step >= kRegisterSize) {
        if (distance % step >= kRegisterSize)
            return -1; // between two registers
        index = distance / step * kRegisterSize + distance % step;
    }
    return index < m_otp.size() ? std::int64_t(index) : -1;
}

std::int64_t SimChip::cellIndex(const CommandFrame& frame, std::uint64_t offset) const
{
    if (frame.isOtp()) {
        // The host moves the OTP area as one linear block; our firmware spreads it over the
        // security registers, 256 bytes to each, register step apart.
        std::uint64_t address = std::uint64_t(frame.start) + offset;
        if (isSpiFlash(frame.family) && frame.paramDword != 0) {
            address = std::uint64_t(frame.start) + offset / kRegisterSize * frame.paramDword +
                      offset % kRegisterSize;
        }
        const std::int64_t k = otpIndexOfAddress(address);
        return k < 0 ? -1 : std::int64_t(m_main.size()) + k;
    }
    std::uint64_t address = std::uint64_t(frame.start) + offset;
    if (isSpiFlash(frame.family) && frame.paramWord == 3)
        address &= 0xFFFFFF; // three address bytes reach 16 MiB; higher bits never leave the firmware
    return address < m_main.size() ? std::int64_t(address) : -1;
}

std::uint8_t& SimChip::cellAt(std::int64_t index)
{
    const auto i = std::size_t(index);
    return i < m_main.size() ? m_main[i] : m_otp[i - m_main.size()];
}

std::uint8_t SimChip::cellAt(std::int64_t index) const
{
    const auto i = std::size_t(index);
    return i < m_main.size() ? m_main[i] : m_otp[i - m_main.size()];
}

void SimChip::read(const CommandFrame& frame, std::uint64_t offset, std::uint8_t* out, std::size_t n) const
{
    if (n == 0)
        return; // an empty transfer may come without a buffer
    prepareMain();
    if (const std::int64_t first = mainArrayRun(frame, offset, n, m_main.size()); first >= 0) {
        std::memcpy(out, m_main.data() + first, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t index = cellIndex(frame, offset + i);
        out[i] = index < 0 ? kErased : cellAt(index);
    }
}

void SimChip::write(const CommandFrame& frame, std::uint64_t offset, const std::uint8_t* data, std::size_t n)
{
    if (n == 0)
        return;
    prepareMain();
    const bool flash = family() == ChipFamily::SpiFlash;
    if (const std::int64_t first = mainArrayRun(frame, offset, n, m_main.size()); first >= 0) {
        std::uint8_t* cells = m_main.data() + first;
        if (flash) {
            for (std::size_t i = 0; i < n; ++i)
                cells[i] &= data[i];
        } else {
            std::memcpy(cells, data, n);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t index = cellIndex(frame, offset + i);
        if (index < 0)
            continue;
        std::uint8_t& cell = cellAt(index);
        cell = flash ? std::uint8_t(cell & data[i]) : data[i];
    }
}

std::uint64_t SimChip::erase(const CommandFrame& frame)
{
    prepareMain();
    switch (family()) {
    case ChipFamily::SpiFlash:
        if (!frame.isOtp()) {
            std::fill(m_main.begin(), m_main.end(), kErased);
            return chipEraseMs(m_main.size());
        }
        // Parts whose OTP area is truly one-time carry no OTP erase command: the bits stay.
        if (frame.paramBytes[5] == 0)
            return 0;
        if (const std::int64_t k = otpIndexOfAddress(frame.start); k >= 0) {
            const std::size_t first = std::size_t(k) / kRegisterSize * kRegisterSize;
            const std::size_t last = std::min<std::size_t>(first + kRegisterSize, m_otp.size());
            std::fill(m_otp.begin() + std::ptrdiff_t(first), m_otp.begin() + std::ptrdiff_t(last), kErased);
            return kRegisterEraseMs;
        }
        return 0;
    case ChipFamily::Eeprom25:
    case ChipFamily::Eeprom93:
        if (!frame.isOtp())
            std::fill(m_main.begin(), m_main.end(), kErased);
        return 0;
    case ChipFamily::Eeprom24:
    case ChipFamily::HoppingCode:
    case ChipFamily::Unknown:
        return 0;
    }
    return 0;
}

std::uint64_t SimChip::programTimeMs(const CommandFrame& frame)
{
    switch (ChipFamily(frame.family)) {
    case ChipFamily::Eeprom24:
    case ChipFamily::Eeprom25:
        return (std::uint64_t(frame.paramDword) + 999) / 1000; // write cycle in microseconds
    case ChipFamily::Eeprom93:
        return frame.paramBytes[0]; // write cycle in milliseconds
    case ChipFamily::HoppingCode:
        return std::uint64_t(frame.paramWord) * frame.paramDword; // words x ms per word
    case ChipFamily::SpiFlash:
    case ChipFamily::Unknown:
        return 0;
    }
    return 0;
}

namespace {

/// Pages of pageSize that end within bytes [offset, offset + n) of a data phase of length bytes
/// (a shorter last page ends at length); without the phase's last page when lastToo is false.
std::uint64_t pagesEnded(std::uint64_t offset, std::uint64_t n, std::uint64_t pageSize, std::uint64_t length,
                         bool lastToo)
{
    if (n == 0 || pageSize == 0)
        return 0;
    const auto endedBy = [&](std::uint64_t at) {
        return at / pageSize + (at == length && length % pageSize != 0 ? 1 : 0);
    };
    std::uint64_t pages = endedBy(offset + n) - endedBy(offset);
    if (!lastToo && offset + n == length && pages > 0)
        --pages;
    return pages;
}

std::uint64_t i2cClockNs(std::uint8_t busSpeed)
{
    switch (busSpeed) {
    case 1:
        return 2'500; // 400 kHz
    case 2:
        return 1'000; // 1 MHz
    default:
        return 10'000; // 100 kHz, also the firmware's choice for a value it does not know
    }
}

} // namespace

std::uint64_t SimChip::transferNs(const CommandFrame& frame, bool write, std::uint64_t offset,
                                  std::uint64_t n)
{
    const std::uint64_t length = frame.length();
    if (offset + n > length)
        n = offset < length ? length - offset : 0;
    if (n == 0)
        return 0;
    switch (ChipFamily(frame.family)) {
    case ChipFamily::SpiFlash:
        return write ? pagesEnded(offset, n, kFlashPageSize, length, true) * kFlashPageProgramNs : 0;
    case ChipFamily::Eeprom25: {
        const std::uint64_t page = frame.blockLength != 0 ? frame.blockLength : length;
        return write ? pagesEnded(offset, n, page, length, false) * std::uint64_t(frame.paramDword) * 1000
                     : 0;
    }
    case ChipFamily::Eeprom24: {
        // Every byte on the bus takes 9 clocks. A page write sends the device address and the
        // memory address first; a read addresses once (device address, memory address, then the
        // device address again to read) and then reads on.
        const std::uint64_t clockNs = i2cClockNs(frame.paramBytes[1]);
        const std::uint64_t header = 1 + (frame.paramWord & 0xFF);
        if (!write)
            return ((offset == 0 ? header + 1 : 0) + n) * kI2cClocksPerByte * clockNs;
        const std::uint64_t page = frame.blockLength != 0 ? frame.blockLength : length;
        const std::uint64_t bus =
            (n + pagesEnded(offset, n, page, length, true) * header) * kI2cClocksPerByte;
        return bus * clockNs +
               pagesEnded(offset, n, page, length, false) * std::uint64_t(frame.paramDword) * 1000;
    }
    case ChipFamily::Eeprom93: {
        // A WRITE is the start bit, two opcode bits, the address and the word; a READ the start
        // bit, opcode, address and a dummy 0 bit, after which the words follow one another.
        const std::uint64_t clockNs = 1'000'000'000 / kMicrowireClockHz;
        const std::uint64_t wordBits = frame.paramWord == 16 ? 16 : 8;
        const std::uint64_t instruction = 3 + frame.paramDword;
        if (!write)
            return ((offset == 0 ? instruction + 1 : 0) + n * 8) * clockNs;
        const std::uint64_t wordBytes = wordBits / 8;
        const std::uint64_t bus = pagesEnded(offset, n, wordBytes, length, true) * (instruction + wordBits);
        return bus * clockNs + pagesEnded(offset, n, wordBytes, length, false) *
                                   std::uint64_t(frame.paramBytes[0]) * 1'000'000;
    }
    case ChipFamily::HoppingCode:
    case ChipFamily::Unknown:
        return 0;
    }
    return 0;
}

std::uint64_t SimChip::chipEraseMs(std::uint64_t capacity)
{
    return kChipEraseBaseMs + capacity * kChipEraseMsPerMiB / (1024 * 1024);
}

std::array<std::uint8_t, 3> SimChip::idBytes() const
{
    if (m_record.manufacturerId == 0)
        return {0xFF, 0xFF, 0xFF};
    return {std::uint8_t(m_record.manufacturerId), std::uint8_t(m_record.deviceId >> 8),
            std::uint8_t(m_record.deviceId)};
}

} // namespace kq
