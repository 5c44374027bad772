/*
 * Runs the serial reservation cycle of EncoderSerials on top of SettingsStore::update, which
 * reads, changes and writes one key under the settings file's lock. reserve takes the stored
 * serial, stores the one after it and holds the taken value in m_reserved; confirm drops the
 * reservation and reports what the settings now hold; release, also run by the destructor, puts
 * the taken serial back only when the stored value is still the one reserve wrote.
 */
#include "encoder/EncoderSerials.h"

#include "encoder/EncoderImage.h"
#include "encoder/EncoderParams.h"

#include <utility>

namespace kq {
namespace {

QString serialKey()
{
    return encoderKey(EncoderField::Serial);
}

} // namespace

EncoderSerials::EncoderSerials(SettingsStore store, QString section)
    : m_store(std::move(store)), m_section(std::move(section))
{
}

EncoderSerials::~EncoderSerials()
{
    release();
}

std::optional<QString> EncoderSerials::reserve(const QString& fallback, QString* error)
{
    // A held reservation is handed out again without touching the file, so a retried part gets the
    // same serial.
    if (m_reserved)
        return m_reserved;
    if (m_section.isEmpty()) {
        if (error)
            *error = QStringLiteral("no encoder model is configured, so there is nowhere to keep its serial");
        return std::nullopt;
    }
    QString taken;
    QString why;
    const bool stored = m_store.update(
        m_section, serialKey(), fallback,
        [&taken](const QString& current) {
            taken = current;
            return std::optional<QString>(advanceSerial(current));
        },
        &why);
    if (!stored) {
        if (error) {
            *error = QStringLiteral("the serial number for this part could not be reserved in '%1' (%2); "
                                    "nothing was programmed, so that no serial is used twice")
                         .arg(m_store.filePath(), why);
        }
        return std::nullopt;
    }
    m_reserved = taken;
    return m_reserved;
}

QString EncoderSerials::confirm()
{
    // With no reservation the default is empty, so a missing key reads as an empty text.
    const QString next = m_reserved ? advanceSerial(*m_reserved) : QString();
    m_reserved.reset();
    return m_store.read(m_section, serialKey(), next);
}

void EncoderSerials::release()
{
    if (!m_reserved)
        return;
    const QString serial = *std::exchange(m_reserved, std::nullopt);
    const QString after = advanceSerial(serial);
    m_store.update(m_section, serialKey(), QString(), [&](const QString& current) -> std::optional<QString> {
        if (current.compare(after, Qt::CaseInsensitive) != 0)
            return std::nullopt; // another program has taken the serials after it
        return serial;
    });
}

} // namespace kq
