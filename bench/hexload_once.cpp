// Loads one Intel HEX file into a buffer of SIZE bytes and exits: our loader timed as a whole
// process, on the same footing as objcopy and srec_cat.
//
//   hexload_once FILE.hex SIZE
#include "buffer/DataBuffer.h"
#include "files/ImageFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: hexload_once FILE.hex SIZE\n");
        return 2;
    }
    kq::DataBuffer buffer;
    buffer.resetBuffer(std::uint32_t(std::strtoul(argv[2], nullptr, 0)));
    QString error;
    if (!kq::loadImageFile(QString::fromLocal8Bit(argv[1]), kq::BufferSetting{}, buffer, &error)) {
        std::fprintf(stderr, "hexload_once: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
