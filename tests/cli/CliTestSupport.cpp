/*
 * Builds and parses Intel HEX for the tests, and runs the command-line program from a test's own
 * folder. toIntelHex writes 16-byte data records, adding an extended linear address record
 * whenever the upper 16 address bits change. fromIntelHex reads data, end, extended segment and
 * extended linear records into an image filled with 0xFF. cli() puts the test's --config folder
 * before the given arguments, and sim() puts the simulator options in front and then calls cli(),
 * so every run uses the same configuration folder.
 */
#include "CliTestSupport.h"

namespace kq::test {

namespace {

// One record line with a trailing newline, so that records can simply be appended to each other;
// hexRecord builds the text of the record.
QString record(std::uint8_t type, std::uint16_t address, const QByteArray& data)
{
    return QString::fromStdString(hexRecord(type, address, toBytes(data))) + QLatin1Char('\n');
}

} // namespace

QString toIntelHex(const QByteArray& data)
{
    QString text;
    // Holds the upper 16 address bits last announced, starting at 0, so an image under 64 KiB gets
    // no extended record. At offset 0x10000, offset >> 16 is 1, so a type 04 record with data 00
    // 01 comes before the data record at address 0x0000.
    int upper = 0;
    for (int offset = 0; offset < data.size(); offset += 16) {
        if ((offset >> 16) != upper) {
            upper = offset >> 16;
            QByteArray linear;
            linear.append(char(upper >> 8)).append(char(upper & 0xFF));
            text += record(0x04, 0, linear);
        }
        // mid stops at the end of the data, so the last record may be short: a 20-byte image gives
        // records of 16 and 4 bytes.
        text += record(0x00, std::uint16_t(offset & 0xFFFF), data.mid(offset, 16));
    }
    return text + record(0x01, 0, {});
}

std::optional<QByteArray> fromIntelHex(const QByteArray& text, int size)
{
    // Bytes that no record covers keep 0xFF.
    QByteArray image(size, char(0xFF));
    std::uint32_t base = 0;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (!line.startsWith(':'))
            return std::nullopt;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        // Decoded bytes are length, two address bytes, type, data and checksum. The character
        // count must equal twice the decoded size plus the colon, so a non-hex character makes the
        // line fail. For ":00000001FF" there are 5 bytes, the length byte is 0, and the line has
        // 11 characters.
        if (bytes.size() < 5 || bytes.size() != 5 + std::uint8_t(bytes[0]) ||
            line.size() != 1 + 2 * bytes.size())
            return std::nullopt;
        // All bytes, checksum included, must add up to zero modulo 256: for the end record
        // 00+00+00+01+FF is 0x100, which is 0.
        std::uint8_t sum = 0;
        for (char b : bytes)
            sum = std::uint8_t(sum + std::uint8_t(b));
        if (sum != 0)
            return std::nullopt;
        const int length = std::uint8_t(bytes[0]);
        const std::uint32_t address = (std::uint32_t(std::uint8_t(bytes[1])) << 8) | std::uint8_t(bytes[2]);
        const QByteArray data = bytes.mid(4, length);
        // Reads the first two data bytes big-endian; only record types 02 and 04 use it.
        const auto word = [&] { return (std::uint32_t(std::uint8_t(data[0])) << 8) | std::uint8_t(data[1]); };
        switch (std::uint8_t(bytes[3])) {
        case 0x00:
            // Checked in 32 bits; a record that ends exactly at size is accepted.
            if (base + address + std::uint32_t(length) > std::uint32_t(size))
                return std::nullopt;
            image.replace(qsizetype(base + address), length, data);
            break;
        case 0x01:
            // Lines after the end record are never read.
            return image;
        case 0x02:
            // A type 02 value is multiplied by 16 and a type 04 value by 65536; each replaces the
            // previous base rather than adding to it.
            base = word() << 4;
            break;
        case 0x04:
            base = word() << 16;
            break;
        // Other record types pass the checks above but do not change the image.
        default:
            break;
        }
    }
    return std::nullopt; // no end record
}

RunResult CliTest::cli(const QStringList& args) const
{
    // --config comes first, so every argument the test passes follows it.
    QStringList all{QStringLiteral("--config"), path(QStringLiteral("config"))};
    all += args;
    return runProgram(binDir() + QLatin1String("/kq3857v-cli"), all, m_dir.path());
}

RunResult CliTest::sim(const QStringList& args, const char* speed) const
{
    return cli(
        QStringList{QStringLiteral("--simulate"), QStringLiteral("--sim-speed"), QLatin1String(speed)} +
        args);
}

bool CliTest::makeUpdateFile(const QString& name, const QString& version, const QStringList& extra) const
{
    const RunResult r = runProgram(
        binDir() + QLatin1String("/kq-mkupf"),
        QStringList{QStringLiteral("--firmware-version"), version} + extra + QStringList{name}, m_dir.path());
    // Success also requires the named file to exist, not just exit status 0.
    return r.finished && r.exitCode == 0 && exists(name);
}

QStringList words(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* w : list)
        out << QString::fromUtf8(w);
    return out;
}

QStringList lines(const QString& text)
{
    QStringList list = text.split(QLatin1Char('\n'));
    // Only one trailing empty entry is dropped: "a\n" gives [a], "a\n\n" gives [a, ""], and ""
    // gives an empty list.
    if (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

} // namespace kq::test
