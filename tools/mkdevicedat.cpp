// Build-time generator of device.dat: reads the readable chip list, checks every line and writes
// the catalogue records in file order.
//
// Usage: mkdevicedat CHIPS.TXT DEVICE.DAT

#include "catalogue/ChipCatalogue.h"
#include "tools/ChipListParser.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <cstdio>

namespace {

void printError(const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdevicedat CHIPS.TXT DEVICE.DAT\n");
        return 2;
    }
    const QString inputPath = QString::fromLocal8Bit(argv[1]);
    const QString outputPath = QString::fromLocal8Bit(argv[2]);

    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly)) {
        printError(QStringLiteral("mkdevicedat: cannot read %1: %2").arg(inputPath, input.errorString()));
        return 1;
    }
    const QString text = QString::fromUtf8(input.readAll());

    kq::ChipListParser parser;
    if (!parser.parse(text, QFileInfo(inputPath).filePath())) {
        for (const QString& error : parser.errors())
            printError(error);
        printError(QStringLiteral("mkdevicedat: %1 error(s); %2 not written")
                       .arg(parser.errors().size())
                       .arg(outputPath));
        return 1;
    }

    QByteArray image;
    image.reserve(qsizetype(parser.records().size() * kq::ChipCatalogue::kRecordSize));
    for (const kq::ChipRecord& record : parser.records())
        image += kq::ChipCatalogue::encodeRecord(record);

    // Written through a temporary file, so a failed run never leaves a half catalogue behind
    // that a later incremental build would take for up to date.
    QSaveFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly) || output.write(image) != image.size() || !output.flush() ||
        !output.commit()) {
        printError(QStringLiteral("mkdevicedat: cannot write %1: %2").arg(outputPath, output.errorString()));
        return 1;
    }
    return 0;
}
