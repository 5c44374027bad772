// Writes a binary file as Intel HEX the way most tools do: 16 data bytes a record, an extended
// linear address record (04) before every 64 KiB window above the first, and the end record.
//
//   hexgen IN.bin OUT.hex
//   hexgen --srec IN.bin OUT.s37   Motorola S-records instead: S3 records of 16 data bytes with
//                                   4-byte addresses, a header (S0) and the end record (S7)
//
// Our own writer uses 32 bytes a record; the load figures use the more common layout, which also
// has twice the records per byte.
#include <cstdint>
#include <cstdio>
#include <string_view>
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

/// One S-record: the count covers the address, the data and the checksum, which is the ones'
/// complement of the low byte of the sum of everything after the type.
void putSRecord(std::FILE* out, char type, unsigned addressBytes, std::uint32_t address,
                const std::uint8_t* data, unsigned count)
{
    const unsigned length = addressBytes + count + 1;
    unsigned sum = length;
    std::fprintf(out, "S%c%02X", type, length);
    for (unsigned i = addressBytes; i-- > 0;) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        std::fprintf(out, "%02X", b);
        sum += b;
    }
    for (unsigned i = 0; i < count; ++i) {
        std::fprintf(out, "%02X", data[i]);
        sum += data[i];
    }
    std::fprintf(out, "%02X\r\n", ~sum & 0xFF);
}

} // namespace

int main(int argc, char** argv)
{
    const bool srec = argc == 4 && std::string_view(argv[1]) == "--srec";
    if (srec) {
        ++argv;
        --argc;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: hexgen [--srec] IN.bin OUT\n");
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

    if (srec) {
        const std::uint8_t header[] = {'h', 'e', 'x', 'g', 'e', 'n'};
        putSRecord(out, '0', 2, 0, header, sizeof header);
        for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
            const unsigned count = unsigned(bytes.size() - offset < 16 ? bytes.size() - offset : 16);
            putSRecord(out, '3', 4, std::uint32_t(offset), bytes.data() + offset, count);
        }
        putSRecord(out, '7', 4, 0, nullptr, 0);
        return std::fclose(out) == 0 ? 0 : 1;
    }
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
