#pragma once

#include "link/CommandFrame.h"
#include "sim/UpdateImage.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kq {

/// The simulated programmer's own firmware: the version of the application in its flash, whether
/// that application is intact, and the bootloader's side of a firmware download.
///
/// A download erases the application first; the bootloader starts an application only when it is
/// intact: the old one when nothing was downloaded since the bootloader started, or a download
/// whose trailer CRC-32 matches its image (the new version comes from the trailer). The version
/// and the intact flag are kept in the state file, so a simulator that is quit in the middle of an
/// update comes back as the bootloader, as the hardware does after a power cycle.
class SimFirmware
{
public:
    /// Version of the factory firmware.
    static constexpr const char* kFactoryVersion = "1.00";
    /// The smallest download the bootloader starts: one block.
    static constexpr std::uint32_t kMinImageSize = kFirmwareBlockSize;

    /// statePath may be empty: the state then lasts as long as the object.
    explicit SimFirmware(QString statePath);

    /// Reads the state file; a missing file is the factory state.
    bool load(QString* error);

    QString version() const { return m_version; }
    bool applicationIntact() const { return m_intact; }

    /// The bootloader has started: no download yet.
    void beginSession();
    /// A flash write frame. False (and nothing erased) when its range is not the application
    /// flash in whole blocks starting at FirmwareBaseAddress.
    bool beginDownload(const CommandFrame& frame, QString* why);
    /// Stores download bytes; offset counts from FirmwareBaseAddress.
    void writeImage(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    /// Reads application flash at a flash address; outside the application flash reads 0xFF.
    void readFlash(std::uint64_t address, std::uint8_t* out, std::size_t n) const;
    void setTrailer(const std::uint8_t* bytes);
    /// The bootloader hands over: checks this session's download, if any, and keeps the outcome
    /// in the state file. Returns whether the application starts.
    bool startApplication();

    /// Last failure to write the state file; empty when none.
    QString stateError() const { return m_stateError; }

private:
    void saveState();

    QString m_statePath;
    QString m_version = QString::fromLatin1(kFactoryVersion);
    bool m_intact = true;
    std::vector<std::uint8_t> m_flash;
    bool m_downloaded = false;
    std::uint32_t m_downloadSize = 0;
    bool m_trailerSet = false;
    std::array<std::uint8_t, kFirmwareTrailerSize> m_trailer{};
    QString m_stateError;
};

} // namespace kq
