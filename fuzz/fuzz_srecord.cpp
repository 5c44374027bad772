// S-records: every line through parseSRecord (an accepted record, written out again, must parse to
// the same record), the whole input through readSRecord in memory and through loadImageFile from a
// real .srec file (which must agree), and an accepted image back through writeSRecord.

#include "FuzzSupport.h"

#include "buffer/DataBuffer.h"
#include "files/ImageBuffer.h"
#include "files/ImageFile.h"
#include "files/SRecord.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace kq;
using kq::fuzz::require;

namespace {

// Size of the destination buffer for loadImageFile; the offsets taken from the first input bytes
// run from 0 to 255, so a placement can reach past its end.
constexpr std::uint32_t kBufferSize = 512;
// Images longer than this (256 KiB) skip the write-out and read-back check.
constexpr std::uint64_t kRoundTripLimit = 0x40000;

// Rebuilds a record as canonical text: "S", the type digit, then uppercase hex pairs for the
// count, the address, the data and the checksum. The type must be 0 to 9 because it indexes
// kWidth; for example, type 1 at address 0x1234 gives "S1", the count, then "12" and "34".
std::string recordText(const SRecord& r)
{
    // Address bytes per record type, indexed by type; type 4 has none.
    static const int kWidth[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    std::string line = "S" + std::to_string(r.type);
    auto put = [&line](unsigned v) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        line += kDigits[(v >> 4) & 0xF];
        line += kDigits[v & 0xF];
    };
    put(r.byteCount);
    // The address goes out most significant byte first, in as many bytes as the type allows.
    for (int i = kWidth[r.type] - 1; i >= 0; --i)
        put((r.address >> (8 * i)) & 0xFF);
    for (std::uint8_t b : r.data)
        put(b);
    put(r.checksum);
    return line;
}

void checkLines(std::string_view text)
{
    std::size_t start = 0;
    // Using <= rather than < also checks the text after the last newline, so an empty input, or
    // one ending in a newline, still gives one empty line to the parser.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        SRecord record;
        QString error;
        if (parseSRecord(text.substr(start, end - start), record, &error)) {
            // This also keeps the kWidth lookup in recordText within its ten entries.
            require(record.type <= 9 && record.type != 4, "an unknown record type was accepted");
            SRecord again;
            require(parseSRecord(recordText(record), again, nullptr), "a re-encoded record was refused");
            require(again.type == record.type && again.address == record.address &&
                        again.data == record.data && again.checksum == record.checksum,
                    "a re-encoded record parsed differently");
        } else {
            require(!error.isEmpty(), "parseSRecord refused a line without a message");
        }
        // Steps past the newline; when end is the text size this ends the loop.
        start = end + 1;
    }
}

void checkRoundTrip(const ImageBuffer& image)
{
    if (image.length() > kRoundTripLimit)
        return;
    const std::vector<std::uint8_t> bytes = image.toBytes();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    require(writeSRecord(out, bytes.data(), std::uint32_t(bytes.size())), "writeSRecord failed on a buffer");
    // Reads the same QByteArray that out wrote into, which stays alive for the whole function.
    QBuffer in(&out.buffer());
    in.open(QIODevice::ReadOnly);
    ImageBuffer again;
    QString error;
    require(readSRecord(in, QStringLiteral("again.srec"), again, &error),
            "the written S-records were refused");
    require(again.toBytes() == bytes, "the written S-records read back different bytes");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkLines(std::string_view(reinterpret_cast<const char*>(data), size));

    // The marker at 0x10 to 0x13 gives length 0x14, four data bytes and one segment, which a
    // refused read must leave as they are.
    const std::uint8_t marker[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ImageBuffer image;
    image.write(0x10, marker, sizeof marker);
    QString error;
    QByteArray bytes = fuzz::rawBytes(data, size);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    const bool accepted = readSRecord(in, QStringLiteral("input.srec"), image, &error);
    if (accepted) {
        require(image.length() <= ImageBuffer::kAddressSpace, "image beyond the address space");
        // Each data byte takes two hex digits of the file, so no image can hold more than half the
        // input length.
        require(image.dataSize() <= size / 2, "image holds more bytes than the file could describe");
        checkRoundTrip(image);
    } else {
        require(!error.isEmpty(), "readSRecord failed without a message");
        require(image.length() == 0x14 && image.dataSize() == 4 && image.segmentCount() == 1,
                "a refused file changed the image");
    }

    const QString path = fuzz::scratchFolder() + QLatin1String("/input.srec");
    fuzz::writeFile(path, bytes);
    DataBuffer buffer;
    // The i * 7 pattern makes any write into the buffer visible, and expected starts as a copy of
    // it.
    buffer.resetBuffer(kBufferSize);
    {
        BufferAccess access(buffer);
        for (std::uint32_t i = 0; i < kBufferSize; ++i)
            access.data()[i] = std::uint8_t(i * 7);
    }
    std::vector<std::uint8_t> expected(buffer.constData(), buffer.constData() + kBufferSize);
    BufferSetting setting;
    // Offsets come from the first two input bytes; fill is enabled by bit 0 of the third.
    setting.fileOffset = size > 0 ? data[0] : 0;
    setting.bufferOffset = size > 1 ? data[1] : 0;
    setting.fillEnabled = size > 2 && (data[2] & 1);
    // Named: a first line that is a valid HEX record would otherwise make the file HEX.
    const bool loaded = loadImageFile(path, setting, buffer, &error, ImageFormat::SRecord);
    require(accepted || !loaded, "a file was loaded whose bytes were refused");
    // Once the bytes are accepted, the only allowed load failure is a file offset past the end of
    // the image.
    require(loaded || !accepted || setting.fileOffset > image.length(),
            "a file failed whose bytes were read");
    // Applies the same placement to the expected copy, so it matches what a correct load leaves in
    // the buffer.
    if (loaded)
        placeImage(image, setting, expected.data(), kBufferSize);
    // A failed load must leave every byte of the pattern in place.
    require(std::memcmp(expected.data(), buffer.constData(), kBufferSize) == 0,
            loaded ? "a loaded file differs from its bytes read in memory"
                   : "a failed load changed the buffer");
    return 0;
}
