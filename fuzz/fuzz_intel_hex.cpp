// Intel HEX: every line through parseHexRecord, the whole input through readIntelHex in memory and
// through loadImageFile from a real file (which must agree), and an accepted image back through
// writeIntelHex. This target keeps one real file read per input; the others read from memory.

#include "FuzzSupport.h"

#include "buffer/DataBuffer.h"
#include "files/ImageBuffer.h"
#include "files/ImageFile.h"
#include "files/IntelHex.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace kq;
using kq::fuzz::require;

namespace {

constexpr std::uint32_t kBufferSize = 512;
// Images up to this length are written back out and read again.
constexpr std::uint64_t kRoundTripLimit = 0x40000;

std::string recordText(const HexRecord& r)
{
    std::string line = ":";
    auto put = [&line](unsigned v) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        line += kDigits[(v >> 4) & 0xF];
        line += kDigits[v & 0xF];
    };
    put(r.byteCount);
    put(r.address >> 8);
    put(r.address & 0xFF);
    put(r.recordType);
    for (std::uint8_t b : r.data)
        put(b);
    put(r.checksum);
    return line;
}

void checkLines(std::string_view text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        HexRecord record;
        QString error;
        if (parseHexRecord(text.substr(start, end - start), record, &error)) {
            require(error.isEmpty(), "parseHexRecord set an error but accepted the line");
            require(record.data.size() == record.byteCount, "record data length differs from its count");
            // The record as canonical text must parse to the same record.
            HexRecord again;
            require(parseHexRecord(recordText(record), again, nullptr), "a re-encoded record was refused");
            require(again.byteCount == record.byteCount && again.address == record.address &&
                        again.recordType == record.recordType && again.data == record.data &&
                        again.checksum == record.checksum,
                    "a re-encoded record parsed differently");
        } else {
            require(!error.isEmpty(), "parseHexRecord refused a line without a message");
        }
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
    require(writeIntelHex(out, bytes.data(), std::uint32_t(bytes.size())),
            "writeIntelHex failed on a buffer");
    QBuffer in(&out.buffer());
    in.open(QIODevice::ReadOnly);
    ImageBuffer again;
    QString error;
    require(readIntelHex(in, QStringLiteral("again.hex"), again, &error), "the written HEX text was refused");
    require(again.toBytes() == bytes, "the written HEX text reads back different bytes");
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

    // A refused file leaves the caller's image as it was.
    const std::uint8_t marker[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ImageBuffer image;
    image.write(0x10, marker, sizeof marker);
    QString error;
    QByteArray bytes = fuzz::rawBytes(data, size);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    const bool accepted = readIntelHex(in, QStringLiteral("input.hex"), image, &error);
    if (accepted) {
        require(image.length() <= ImageBuffer::kAddressSpace, "image beyond the address space");
        // Every data byte costs two hex digits of the file.
        require(image.dataSize() <= size / 2, "image holds more bytes than the file could describe");
        std::vector<std::uint8_t> window(std::size_t(std::min<std::uint64_t>(image.length(), 4096)));
        image.copyOut(image.length() - window.size(), window.data(), window.size());
        checkRoundTrip(image);
    } else {
        require(!error.isEmpty(), "readIntelHex failed without a message");
        require(image.length() == 0x14 && image.dataSize() == 4 && image.segmentCount() == 1,
                "a refused file changed the image");
    }

    // File > Open from a real file: it reads what the bytes read, and the buffer keeps every byte
    // on failure.
    const QString path = fuzz::scratchFolder() + QLatin1String("/input.hex");
    fuzz::writeFile(path, bytes);
    DataBuffer buffer;
    buffer.resetBuffer(kBufferSize);
    {
        BufferAccess access(buffer);
        for (std::uint32_t i = 0; i < kBufferSize; ++i)
            access.data()[i] = std::uint8_t(i * 7);
    }
    std::vector<std::uint8_t> expected(buffer.constData(), buffer.constData() + kBufferSize);
    BufferSetting setting;
    setting.fileOffset = size > 0 ? data[0] : 0;
    setting.bufferOffset = size > 1 ? data[1] : 0;
    setting.fillEnabled = size > 2 && (data[2] & 1);
    // Named: a first line that is a valid S-record would otherwise make the file S-records.
    const bool loaded = loadImageFile(path, setting, buffer, &error, ImageFormat::IntelHex);
    require(accepted || !loaded, "a file was loaded whose bytes were refused");
    // Its bytes accepted, a file fails to load only for an offset past the end of the image.
    require(loaded || !accepted || setting.fileOffset > image.length(),
            "a file failed whose bytes were read");
    if (loaded)
        placeImage(image, setting, expected.data(), kBufferSize);
    require(std::memcmp(expected.data(), buffer.constData(), kBufferSize) == 0,
            loaded ? "a loaded file differs from its bytes read in memory"
                   : "a failed load changed the buffer");
    require(buffer.bufferSize() == kBufferSize && buffer.accessCount() == 0,
            "a load resized or kept the buffer");
    return 0;
}
