// kq-mkupf: writes a firmware update file (.upf) that the simulated programmer's bootloader
// accepts, for tests and for trying the firmware update without hardware.

#include "sim/UpdateImage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>

#include <cstdio>

namespace {

// Accepts decimal, "0x" hex and an optional trailing K (×1024, either case): "2K" → 2048, "0x800"
// → 2048, and "0x2K" → 2 × 1024 = 2048, because the K is cut before the prefix is looked at.
// Returns false when the digits do not parse or the result exceeds 32 bits, and then leaves out
// unchanged; multiples of 512 are not checked here.
bool parseSize(const QString& text, std::uint32_t& out)
{
    QString t = text.trimmed();
    std::uint64_t scale = 1;
    if (t.endsWith(QLatin1Char('K'), Qt::CaseInsensitive)) {
        scale = 1024;
        t.chop(1);
    }
    bool ok = false;
    const qulonglong v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? t.mid(2).toULongLong(&ok, 16)
                             : t.toULongLong(&ok, 10);
    if (!ok || v * scale > 0xFFFFFFFFull)
        return false;
    out = std::uint32_t(v * scale);
    return true;
}

// Prints the message to stderr with the program's prefix and returns 1, so each "return fail(...)"
// in main ends the program with status 1.
int fail(const QString& text)
{
    std::fprintf(stderr, "kq-mkupf: %s\n", qPrintable(text));
    return 1;
}

} // namespace

// Reads the options, parses the firmware version and size, builds the image with its trailer,
// optionally spoils the CRC, and writes the result in one atomic step.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kq-mkupf"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KQ_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a firmware update file for the simulated KQ3857V programmer: an image of whole "
        "512-byte blocks followed by an 8-byte trailer (CRC-32 of the image, version)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption firmwareVersionOption(
        QStringLiteral("firmware-version"),
        QStringLiteral("Firmware version the image carries: MAJOR.MINOR[.BUILD] "
                       "(1.23 shows as \"1.23\", 1.5 as \"1.05\")."),
        QStringLiteral("version"));
    const QCommandLineOption sizeOption(
        QStringLiteral("size"),
        QStringLiteral("Image size in bytes, a multiple of 512 (decimal, 0x hex, or "
                       "with a K suffix); default %1.")
            .arg(kq::kDefaultFirmwareImageSize),
        QStringLiteral("bytes"));
    const QCommandLineOption badCrcOption(
        QStringLiteral("bad-crc"), QStringLiteral("Spoil the trailer's CRC, so that the bootloader refuses "
                                                  "to start the image (to try a failed update)."));
    parser.addOption(firmwareVersionOption);
    parser.addOption(sizeOption);
    parser.addOption(badCrcOption);
    parser.addPositionalArgument(QStringLiteral("OUT.upf"), QStringLiteral("The file to write."));
    // --version used to take the firmware version: a script still written that way must fail, not
    // see the program's version printed with status 0 and no file written.
    const QStringList raw = QCoreApplication::arguments();
    // arguments() includes the program name, so "kq-mkupf --version" alone has two entries and
    // reaches the parser, which prints the version. "kq-mkupf --version 1.2 out.upf" has four
    // entries and ends here with status 1.
    if (raw.contains(QStringLiteral("--version")) && raw.size() > 2)
        return fail(QStringLiteral("--version prints this program's version and takes nothing else; "
                                   "the firmware version of the file is --firmware-version"));
    // Exits on its own for --help, --version and unknown options, so nothing below runs in those
    // cases.
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // Exactly one output path is required, and --firmware-version is required too, although it is
    // declared as an ordinary option.
    if (args.size() != 1 || !parser.isSet(firmwareVersionOption))
        return fail(QStringLiteral(
            "usage: kq-mkupf --firmware-version MAJOR.MINOR[.BUILD] [--size N] [--bad-crc] OUT.upf"));

    QString error;
    kq::FirmwareVersion version;
    if (!kq::FirmwareVersion::parse(parser.value(firmwareVersionOption), version, &error))
        return fail(error);
    // Keeps the default size when --size is absent; parseSize writes size only on success.
    std::uint32_t size = kq::kDefaultFirmwareImageSize;
    if (parser.isSet(sizeOption) && !parseSize(parser.value(sizeOption), size))
        return fail(QStringLiteral("bad size \"%1\"").arg(parser.value(sizeOption)));

    QByteArray file;
    if (!kq::buildUpdateFile(version, size, file, &error))
        return fail(error);
    if (parser.isSet(badCrcOption))
        file[file.size() - qsizetype(kq::kFirmwareTrailerSize)] ^= char(0x01);

    // QSaveFile writes to a temporary file and renames it only on commit(), so a failed write
    // leaves any existing OUT.upf as it was.
    QSaveFile out(args.first());
    // A short write, a failed flush and a failed commit are all reported alike, with the save
    // file's own error text.
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.flush() || !out.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(args.first(), out.errorString()));
    // The summary goes to stderr like the errors do, so stdout stays empty.
    std::fprintf(stderr, "kq-mkupf: wrote %s: %lld bytes, firmware version %s%s\n", qPrintable(args.first()),
                 static_cast<long long>(file.size()), qPrintable(version.text()),
                 parser.isSet(badCrcOption) ? " (CRC spoilt)" : "");
    return 0;
}
