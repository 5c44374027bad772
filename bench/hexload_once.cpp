// Loads one image file (Intel HEX or S-record, by its name) into a buffer of SIZE bytes and exits:
// our loader timed as a whole process, on the same footing as objcopy and srec_cat. With OUT the
// buffer's bytes are written there too, as the other tools write theirs, so the script can compare
// them with the expected binary.
//
//   hexload_once FILE SIZE [OUT]
#include "buffer/DataBuffer.h"
#include "files/ImageFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: hexload_once FILE SIZE [OUT]\n");
        return 2;
    }
    kq::DataBuffer buffer;
    buffer.resetBuffer(std::uint32_t(std::strtoul(argv[2], nullptr, 0)));
    QString error;
    if (!kq::loadImageFile(QString::fromLocal8Bit(argv[1]), kq::BufferSetting{}, buffer, &error)) {
        std::fprintf(stderr, "hexload_once: %s\n", qPrintable(error));
        return 1;
    }
    if (argc == 4) {
        std::FILE* out = std::fopen(argv[3], "wb");
        const std::size_t size = buffer.bufferSize();
        const bool written = out && std::fwrite(buffer.constData(), 1, size, out) == size;
        if (!out || std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "hexload_once: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    return 0;
}
