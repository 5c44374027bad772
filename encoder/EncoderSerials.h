#pragma once

#include "settings/SettingsStore.h"

#include <QString>

#include <optional>

namespace kq {

/// The serial numbers of one encoder model's production, handed out through the model's settings
/// section, so that every program sharing the settings folder (several command-line runs, the
/// window beside them) programs serials of its own and none twice.
///
/// A part's serial is reserved before the part is programmed: under the settings file's lock the
/// stored serial is read (another program may have moved it on), taken, and the next one stored in
/// its place. Nothing is programmed unless that store went through. A part that fails keeps its
/// reservation for the next attempt; one that passes uses it up. A reservation still unused when
/// production ends (the operator stopped after a failed part) is given back when no program has
/// taken a later serial since, so stopping skips no serial.
class EncoderSerials
{
public:
    /// section empty: no model yet; reserve() then fails.
    EncoderSerials(SettingsStore store, QString section);
    /// Gives an unused reservation back.
    ~EncoderSerials();
    EncoderSerials(const EncoderSerials&) = delete;
    EncoderSerials& operator=(const EncoderSerials&) = delete;

    /// The serial for the next part: the reservation held, else a new one. fallback is taken when
    /// the section holds no serial yet. nullopt when the next serial could not be stored: the part
    /// must not be programmed then, and error says why.
    std::optional<QString> reserve(const QString& fallback, QString* error);
    /// The part with the reserved serial passed: the reservation is used up. Returns the serial
    /// the settings hold now, the one the next part is to get unless another program takes it first.
    QString confirm();
    /// Gives an unused reservation back, when the stored serial is still the one after it.
    void release();
    const std::optional<QString>& reserved() const { return m_reserved; }
    const QString& section() const { return m_section; }

private:
    SettingsStore m_store;
    QString m_section;
    std::optional<QString> m_reserved;
};

} // namespace kq
