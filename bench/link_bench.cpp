// Host-side throughput of the chip protocols through the simulated programmer, in-process: a
// 16 MiB W25Q128JV written and read page by page (65,536 bulk transfers each way, every one with
// its claim and release), with memcpy of the same 16 MiB as the baseline of the same run. No
// process start, no file: this is what the link and the simulator cost per byte.
//
//   link_bench DEVICE.DAT [ROUNDS]
//
// Prints one line of key=value pairs (times in seconds).
#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"
#include "sim/SimulatedProgrammer.h"

#include "BenchTiming.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: link_bench DEVICE.DAT [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    kq::ChipCatalogue catalogue;
    const auto found = catalogue.loadCatalogue(QString::fromLocal8Bit(argv[1]))
                           ? catalogue.findByName(QStringLiteral("W25Q128JV"))
                           : std::vector<const kq::ChipRecord*>{};
    if (found.empty()) {
        std::fprintf(stderr, "link_bench: no W25Q128JV in %s\n", argv[1]);
        return 2;
    }
    const kq::ChipRecord& chip = *found.front();

    kq::SimConfig config;
    config.chip = chip;
    config.speedFactor = 1e6; // the chip's own delays vanish: only host work is timed
    kq::SimulatedProgrammer sim(config);
    QString error;
    if (!sim.load(&error)) {
        std::fprintf(stderr, "link_bench: %s\n", qPrintable(error));
        return 1;
    }
    kq::CQDDevice device(sim, sim.clock());
    if (!device.openProgrammer()) {
        std::fprintf(stderr, "link_bench: the simulated programmer is not there\n");
        return 1;
    }

    std::vector<std::uint8_t> data(chip.capacity);
    std::uint32_t x = 2463534242u;
    for (std::uint8_t& b : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = std::uint8_t(x);
    }
    std::vector<std::uint8_t> back(chip.capacity, 0);

    // Flash bits only fall, so writing the same data again leaves it as it was: every round of
    // the erased chip's write and of the read sees the same bytes.
    bool ok = true;
    const double write =
        kq::bench::medianSeconds(rounds, [&] { ok = ok && device.writeChip(chip, data.data(), false); });
    const double read = kq::bench::medianSeconds(
        rounds, [&] { ok = ok && device.readChip(chip, back.data(), kq::ReadMode::Read, false); });
    if (!ok || back != data) {
        std::fprintf(stderr, "link_bench: the chip did not read back what was written\n");
        return 1;
    }
    const double copy =
        kq::bench::medianSeconds(rounds, [&] { std::memcpy(back.data(), data.data(), data.size()); });

    const double mib = double(chip.capacity) / (1 << 20);
    std::printf("mib=%.0f write=%.6f read=%.6f memcpy=%.6f write_mibs=%.0f read_mibs=%.0f memcpy_mibs=%.0f\n",
                mib, write, read, copy, mib / write, mib / read, mib / copy);
    return 0;
}
