#pragma once

#include "catalogue/ChipRecord.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace kq {

/// Reads the readable chip list (resources/chips/chips.txt) into catalogue records and checks
/// every line; the format is described in resources/chips/README.md.
class ChipListParser
{
public:
    /// Parses a whole chip list. Returns false when any line is wrong; errors() then holds one
    /// "file:line: message" per fault. Records of the good lines are kept either way, in file order.
    bool parse(const QString& text, const QString& fileName);

    const std::vector<ChipRecord>& records() const { return m_records; }
    const QStringList& errors() const { return m_errors; }

private:
    using ParamBytes = std::array<std::uint8_t, 16>;

    void parseProfileLine(const QString& line, int lineNo);
    void parseChipLine(const QString& line, int lineNo);
    /// The family rules a record must meet; empty when it meets them.
    QString checkRecord(const ChipRecord& record) const;
    void addError(int lineNo, const QString& message);

    QString m_fileName;
    std::map<QString, ParamBytes> m_profiles;
    std::vector<ChipRecord> m_records;
    QStringList m_errors;
};

} // namespace kq
