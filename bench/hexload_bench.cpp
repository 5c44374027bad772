// Loading an Intel HEX image into the data buffer in-process, as File > Open does:
//
//   hexload_bench FILE.hex EXPECTED.bin [ROUNDS]
//
// The buffer is sized to EXPECTED.bin and every load is checked against it, so a loader that got
// faster by getting something wrong shows up as a failure, not as a figure. Prints one line:
//   rounds=7 load_median=0.123456 mib=16
#include "buffer/DataBuffer.h"
#include "files/ImageFile.h"

#include "BenchTiming.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: hexload_bench FILE.hex EXPECTED.bin [ROUNDS]\n");
        return 2;
    }
    const QString hexPath = QString::fromLocal8Bit(argv[1]);
    QFile expectedFile(QString::fromLocal8Bit(argv[2]));
    if (!expectedFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "hexload_bench: cannot read %s\n", argv[2]);
        return 2;
    }
    const QByteArray expected = expectedFile.readAll();
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;

    kq::DataBuffer buffer;
    buffer.resetBuffer(std::uint32_t(expected.size()));
    bool ok = true;
    QString error;
    const double seconds = kq::bench::medianSeconds(
        rounds, [&] { ok = ok && kq::loadImageFile(hexPath, kq::BufferSetting{}, buffer, &error); });
    if (!ok) {
        std::fprintf(stderr, "hexload_bench: %s\n", qPrintable(error));
        return 1;
    }
    if (std::memcmp(buffer.constData(), expected.constData(), std::size_t(expected.size())) != 0) {
        std::fprintf(stderr, "hexload_bench: the loaded image differs from %s\n", argv[2]);
        return 1;
    }
    std::printf("rounds=%d load_median=%.6f mib=%.0f\n", rounds, seconds,
                double(expected.size()) / (1 << 20));
    return 0;
}
