#pragma once

#include "buffer/LargeBytes.h"
#include "catalogue/ChipRecord.h"
#include "link/CommandFrame.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kq {

/// The chip in the simulated programmer's socket: its cells and how its family's memory behaves.
/// The firmware drives the chip with the parameters of each frame (as real firmware does, whatever
/// chip the user selected); the cells and timings are those of the chip's own record.
///
/// Memory: the main array (capacity bytes), then the OTP area (otpSize bytes), kept as one image.
/// SPI flash bits only go from 1 to 0 on a write until erased; every other family overwrites.
/// Cells start erased (0xFF). Not thread-safe: the programmer guards it.
class SimChip
{
public:
    /// Busy time of a SPI flash chip erase: kChipEraseBaseMs plus kChipEraseMsPerMiB per MiB.
    static constexpr std::uint64_t kChipEraseBaseMs = 300;
    static constexpr std::uint64_t kChipEraseMsPerMiB = 2500;
    /// Busy time of erasing one 256-byte security register.
    static constexpr std::uint64_t kRegisterEraseMs = 100;
    static constexpr std::uint32_t kRegisterSize = 256;
    /// SPI flash pages (every flash we list has 256-byte pages) and the time one takes to program:
    /// the typical page program time (W25Q64JV tPP typ 0.4 ms; see README.md, Modelled time).
    static constexpr std::uint32_t kFlashPageSize = 256;
    static constexpr std::uint64_t kFlashPageProgramNs = 400'000;
    /// I2C: 8 data bits and the acknowledge for every byte.
    static constexpr std::uint64_t kI2cClocksPerByte = 9;
    /// The programmer's Microwire clock (SK).
    static constexpr std::uint64_t kMicrowireClockHz = 1'000'000;

    explicit SimChip(ChipRecord record);

    const ChipRecord& record() const { return m_record; }
    ChipFamily family() const { return m_record.family(); }

    /// Bytes of the memory image: capacity + otpSize.
    std::uint64_t imageSize() const { return m_main.size() + m_otp.size(); }
    /// The memory: the main array, then the OTP area.
    QByteArray image() const;
    bool setImage(const QByteArray& bytes, QString* error);
    /// Reads the memory from a file of imageSize() bytes, or of the main array's size alone (a
    /// plain dump; the OTP area then starts erased); a missing file leaves the chip erased.
    bool loadImage(const QString& path, QString* error);
    /// Writes the memory atomically (a reader never sees half an image).
    bool saveImage(const QString& path, QString* error) const;

    /// Whether our firmware can drive a chip of the frame's family with the frame's parameters. A
    /// frame that fails is answered, but its data phase is refused and its erase does nothing.
    static bool parametersUsable(const CommandFrame& frame, QString* why);

    /// Data phase of a read or write frame; offset counts from the start of the data phase.
    /// Bytes outside the chip read as 0xFF, and writes there are dropped.
    void read(const CommandFrame& frame, std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
    void write(const CommandFrame& frame, std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    /// Carries out an erase frame; returns how long the chip then stays busy, in ms.
    std::uint64_t erase(const CommandFrame& frame);
    /// How long a chip programs after the last byte of a write frame's data has arrived, in ms,
    /// from the frame's timing parameters: an EEPROM's last page (93: last word), an encoder's
    /// twelve words. A flash chip's pages count in transferNs, the last one too.
    static std::uint64_t programTimeMs(const CommandFrame& frame);
    /// Time the chip's side of a data phase takes for its n bytes from offset on, in ns: clocking
    /// them over the chip's serial bus (I2C, Microwire; the SPI clock is not modelled) and, for a
    /// write, programming every page (93: word) they complete, except what programTimeMs counts
    /// after the last byte. The firmware takes the next transfer only when this is done.
    static std::uint64_t transferNs(const CommandFrame& frame, bool write, std::uint64_t offset,
                                    std::uint64_t n);
    /// Busy time of a SPI flash chip erase of this capacity.
    static std::uint64_t chipEraseMs(std::uint64_t capacity);

    /// The identification bytes: manufacturer, device high, device low; FF FF FF for a chip
    /// without identification (manufacturerId 0).
    std::array<std::uint8_t, 3> idBytes() const;

private:
    /// The cell that byte offset of a frame's data phase reaches, or -1 outside the chip. Main
    /// array indexes count from 0, OTP indexes from m_main.size().
    std::int64_t cellIndex(const CommandFrame& frame, std::uint64_t offset) const;
    /// Index into the linear OTP area of a chip address, or -1 outside every register.
    std::int64_t otpIndexOfAddress(std::uint64_t address) const;
    std::uint8_t& cellAt(std::int64_t index);
    std::uint8_t cellAt(std::int64_t index) const;
    /// Erases the main array the first time anything needs its cells (see m_mainReady).
    void prepareMain() const;

    /// The main array: capacity bytes in one large area (huge pages where offered), so a 16 MiB
    /// chip costs a handful of page faults rather than thousands.
    struct MainArray
    {
        LargeBytes bytes;
        std::size_t length = 0;
        std::uint8_t* data() const { return bytes.get(); }
        std::size_t size() const { return length; }
        std::uint8_t* begin() const { return bytes.get(); }
        std::uint8_t* end() const { return bytes.get() + length; }
        std::uint8_t& operator[](std::size_t i) const { return bytes[i]; }
    };

    ChipRecord m_record;
    MainArray m_main;
    /// Whether the main array's cells hold the chip: until then they are untouched memory, which an
    /// image file fills straight from the disk instead of after a pointless erase.
    mutable bool m_mainReady = false;
    std::vector<std::uint8_t> m_otp;
    /// The image file held the main array only (a plain dump): it is saved that way while the OTP
    /// area stays erased.
    mutable bool m_imageMainOnly = false;
};

} // namespace kq
