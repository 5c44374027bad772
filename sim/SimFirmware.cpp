/*
 * Models the simulated programmer's own firmware: its version text, whether its application is
 * intact, and a flash buffer that a firmware download fills. load reads the version and the
 * application state from a key=value file, and saveState writes them back after each change. A
 * download runs as beginDownload, then writeImage and setTrailer, then startApplication, which
 * checks the image against the trailer and so decides between the application and the bootloader.
 * beginSession forgets any download and trailer left from before.
 */
#include "sim/SimFirmware.h"

#include "settings/SaveFile.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcSimFirmware, "kq.sim.firmware", QtWarningMsg)

namespace kq {
namespace {

constexpr int kMaxVersionLength = 32;

// Accepts only 0x20 to 0x7E, so control characters and non-ASCII letters are refused.
bool isPrintableAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

} // namespace

SimFirmware::SimFirmware(QString statePath)
    : m_statePath(std::move(statePath)), m_flash(kMaxFirmwareImageSize, 0xFF)
{
}

bool SimFirmware::load(QString* error)
{
    // With no state path, or no file yet, the current state stays as it is and the load counts as
    // a success.
    if (m_statePath.isEmpty())
        return true;
    QFile file(m_statePath);
    if (!file.exists())
        return true;
    auto fail = [&](const QString& text) {
        if (error)
            *error = QStringLiteral("programmer state file %1: %2").arg(m_statePath, text);
        return false;
    };
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(file.errorString());

    // Values are parsed into locals and assigned only once every line has passed, so a bad file
    // leaves the current state unchanged. A file without a version line resets the version to the
    // factory one.
    QString version = QString::fromLatin1(kFactoryVersion);
    bool intact = true;
    int lineNo = 0;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        ++lineNo;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Key and value are trimmed separately, so "version = 2.1" reads the version 2.1.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(QStringLiteral("line %1: expected key=value").arg(lineNo));
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("version")) {
            if (value.isEmpty() || value.size() > kMaxVersionLength || !isPrintableAscii(value))
                return fail(QStringLiteral("line %1: the version must be 1 to %2 printable ASCII characters")
                                .arg(lineNo)
                                .arg(kMaxVersionLength));
            version = value;
        } else if (key == QLatin1String("application")) {
            if (value != QLatin1String("intact") && value != QLatin1String("erased"))
                return fail(QStringLiteral("line %1: application is \"intact\" or \"erased\"").arg(lineNo));
            intact = value == QLatin1String("intact");
        } else {
            return fail(QStringLiteral("line %1: unknown key \"%2\"").arg(lineNo).arg(key));
        }
    }
    m_version = version;
    m_intact = intact;
    return true;
}

void SimFirmware::saveState()
{
    if (m_statePath.isEmpty())
        return;
    // Both keys are written every time, so a file saved here loads back to the same state.
    const QByteArray text =
        QStringLiteral("# Simulated KQ3857V programmer: its own firmware\n"
                       "version=%1\napplication=%2\n")
            .arg(m_version, m_intact ? QStringLiteral("intact") : QStringLiteral("erased"))
            .toUtf8();
    QString error;
    if (!replaceFile(m_statePath, text,
                     QStringLiteral("cannot write the programmer state file %1").arg(m_statePath), &error)) {
        // The error is kept until the next successful save clears it.
        m_stateError = error;
        qCWarning(lcSimFirmware).noquote() << m_stateError;
        return;
    }
    m_stateError.clear();
}

void SimFirmware::beginSession()
{
    m_downloaded = false;
    m_trailerSet = false;
}

bool SimFirmware::beginDownload(const CommandFrame& frame, QString* why)
{
    const std::uint64_t size = frame.length();
    // A download must start exactly at FirmwareBaseAddress, end within the application flash and
    // cover whole blocks. Anything else is refused before the flash or the state is touched.
    if (frame.start != FirmwareBaseAddress || frame.end > kFirmwareFlashEnd ||
        size % kFirmwareBlockSize != 0) {
        if (why)
            *why = QStringLiteral("flash write 0x%1-0x%2 is not whole %3-byte blocks of the application "
                                  "flash 0x%4-0x%5")
                       .arg(frame.start, 0, 16)
                       .arg(frame.end, 0, 16)
                       .arg(kFirmwareBlockSize)
                       .arg(FirmwareBaseAddress, 0, 16)
                       .arg(kFirmwareFlashEnd, 0, 16);
        return false;
    }
    // The old application goes before the first new byte is written: from here on only a
    // complete, checked download makes the programmer start normally again.
    std::fill(m_flash.begin(), m_flash.end(), std::uint8_t(0xFF));
    m_downloaded = true;
    m_downloadSize = std::uint32_t(size);
    m_trailerSet = false;
    if (m_intact) {
        m_intact = false;
        saveState();
    }
    return true;
}

void SimFirmware::writeImage(std::uint64_t offset, const std::uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // offset counts from the start of the flash buffer; bytes beyond its end are dropped.
        if (offset + i < m_flash.size())
            m_flash[std::size_t(offset + i)] = data[i];
    }
}

void SimFirmware::readFlash(std::uint64_t address, std::uint8_t* out, std::size_t n) const
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t a = address + i;
        // Addresses outside the application flash read as 0xFF, like erased flash.
        out[i] = a >= FirmwareBaseAddress && a < kFirmwareFlashEnd
                     ? m_flash[std::size_t(a - FirmwareBaseAddress)]
                     : std::uint8_t(0xFF);
    }
}

void SimFirmware::setTrailer(const std::uint8_t* bytes)
{
    // Reads exactly the trailer's size from bytes, so the caller must supply that many.
    std::copy_n(bytes, m_trailer.size(), m_trailer.begin());
    m_trailerSet = true;
}

bool SimFirmware::startApplication()
{
    // Without a download in this session, the saved application state alone decides.
    if (!m_downloaded)
        return m_intact;
    FirmwareVersion version;
    // The trailer check runs only if a trailer was set and the image reaches kMinImageSize. On
    // success, the trailer's version becomes the firmware version.
    const bool good = m_trailerSet && m_downloadSize >= kMinImageSize &&
                      checkFirmwareTrailer(m_flash.data(), m_downloadSize, m_trailer.data(), &version);
    if (good) {
        m_version = version.text();
        m_intact = true;
        qCDebug(lcSimFirmware).noquote() << "firmware" << m_version << "checked and started";
    } else {
        qCDebug(lcSimFirmware) << "downloaded firmware failed its check: staying in the bootloader";
    }
    // Either way the download is closed and the state is saved. beginDownload has already marked
    // the application erased, so a failed check leaves it erased in the state file.
    m_downloaded = false;
    saveState();
    return good;
}

} // namespace kq
