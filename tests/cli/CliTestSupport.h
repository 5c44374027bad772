#pragma once

#include "support/TestData.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

namespace kq::test {

/// The stepped clock: simulated time passes only when the program or the simulator waits on it,
/// so writes, erases, time-outs and restarts take no real time and no outcome depends on how busy
/// the machine is.
inline constexpr const char* kSimSpeed = "0";
/// SPI flash erases run on the same stepped clock.
inline constexpr const char* kFlashEraseSpeed = kSimSpeed;

/// data as Intel HEX from address 0: 16-byte data records, extended linear address records
/// where the upper 16 bits change, and the end record.
QString toIntelHex(const QByteArray& data);
/// The bytes of an Intel HEX text in an image of size bytes filled with 0xFF; nullopt when a
/// record is malformed, fails its checksum or lies outside the image.
std::optional<QByteArray> fromIntelHex(const QByteArray& text, int size);

/// A test with a folder of its own: its --config folder, its images and files.
class CliTest : public TempFolderTest
{
protected:
    /// kq3857v-cli with this test's own --config folder, run in the test's folder (relative file
    /// names are the test's files).
    RunResult cli(const QStringList& args) const;
    /// cli() on the simulated programmer, sped up.
    RunResult sim(const QStringList& args, const char* speed = kSimSpeed) const;
    /// Writes an update file with kq-mkupf; false when it failed.
    bool makeUpdateFile(const QString& name, const QString& version, const QStringList& extra = {}) const;
};

/// Command-line words from UTF-8 texts.
QStringList words(std::initializer_list<const char*> list);

/// The lines of a text without the empty last one.
QStringList lines(const QString& text);

} // namespace kq::test
