// Writes a binary file as Intel HEX the way most tools do: 16 data bytes a record, an extended
// linear address record (04) before every 64 KiB window above the first, and the end record.
//
//   hexgen IN.bin OUT.hex
//
// Our own writer uses 32 bytes a record; the load figures use the more common layout, which also
// has twice the records per byte.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void putRecord(std::FILE* out, unsigned type, unsigned address, const std::uint8_t* data, unsigned count)
{
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    std::fprintf(out, ":%02X%04X%02X", count, address, type);
    for (unsigned i = 0; i < count; ++i) {
        std::fprintf(out, "%02X", data[i]);
        sum += data[i];
    }
    std::fprintf(out, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hexgen IN.bin OUT.hex\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "hexgen: cannot open the files\n");
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(in);

    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        if (offset > 0 && offset % 0x10000 == 0) {
            const std::uint8_t upper[2] = {std::uint8_t(offset >> 24), std::uint8_t(offset >> 16)};
            putRecord(out, 0x04, 0, upper, 2);
        }
        const unsigned count = unsigned(bytes.size() - offset < 16 ? bytes.size() - offset : 16);
        putRecord(out, 0x00, unsigned(offset & 0xFFFF), bytes.data() + offset, count);
    }
    putRecord(out, 0x01, 0, nullptr, 0);
    return std::fclose(out) == 0 ? 0 : 1;
}
