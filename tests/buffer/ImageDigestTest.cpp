// The checksums against published vectors and against the tools people check files with: gzip
// (its trailer holds the CRC-32 of what it packed) and sha256sum. A tool that is missing skips
// only its own comparison.

#include "buffer/ImageDigest.h"

#include "support/TestData.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>

#include <string>

namespace kq {
namespace {

ImageDigest digestOf(const QByteArray& bytes)
{
    return *digestBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

TEST(ImageDigest, KnownVectors)
{
    struct Vector
    {
        const char* text;
        std::uint32_t sum32;
        std::uint32_t crc32;
        const char* sha256;
    };
    const Vector vectors[] = {
        {"", 0, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 0x126, 0x352441C2, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"123456789", 0x1DD, 0xCBF43926, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
        {"The quick brown fox jumps over the lazy dog", 0xFD9, 0x414FA339,
         "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.text);
        const ImageDigest d = digestOf(QByteArray(v.text));
        EXPECT_EQ(d.sum32, v.sum32);
        EXPECT_EQ(d.crc32, v.crc32);
        EXPECT_EQ(d.sha256.toHex().toStdString(), v.sha256);
    }
    EXPECT_EQ(digestOf("123456789").text().toStdString(),
              "sum32: 0x000001DD\ncrc32: 0xCBF43926\n"
              "sha256: 15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
}

TEST(ImageDigest, Sha256AgreesWithQtAtEveryPaddingEdge)
{
    // The length field fits in the last block up to 55 bytes; from 56 on the padding takes a block
    // more. libcrypto computes ours, and Qt's own code is the reference.
    for (const int length : {55, 56, 63, 64, 65, 119, 120, 127, 128, 1000}) {
        SCOPED_TRACE(length);
        const QByteArray bytes = test::randomBytes(length, std::uint32_t(length));
        EXPECT_EQ(digestOf(bytes).sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
}

TEST(ImageDigest, PiecesInAnySplitGiveTheWholeDigest)
{
    // Odd lengths and offsets reach the CRC's and the hash's handling of partial blocks; a result
    // taken half way must leave the running digest as it was.
    const QByteArray bytes = test::randomBytes(2 * (1 << 20) + 13, 5);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const ImageDigest whole = digestOf(bytes);
    for (const std::size_t split :
         {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(1 << 20) + 3}) {
        SCOPED_TRACE(split);
        ImageDigester pieces;
        bool halfWay = false;
        for (std::size_t at = 0; at < std::size_t(bytes.size()); at += split) {
            const std::size_t n = std::min<std::size_t>(split, std::size_t(bytes.size()) - at);
            pieces.add(data + at, n);
            if (!halfWay && at + n > std::size_t(1 << 20)) {
                halfWay = true;
                EXPECT_EQ(pieces.result().sha256, digestOf(bytes.left(qsizetype(at + n))).sha256);
            }
        }
        const ImageDigest d = pieces.result();
        EXPECT_EQ(d.crc32, whole.crc32);
        EXPECT_EQ(d.sum32, whole.sum32);
        EXPECT_EQ(d.sha256, whole.sha256);
    }
    EXPECT_EQ(crc32(data + 3, 100, crc32(data, 3)), crc32(data, 103));
}

TEST(ImageDigest, StopsWhenProgressSaysSo)
{
    const QByteArray bytes(3 << 20, '\x5A');
    int calls = 0;
    const auto d = digestBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               std::size_t(bytes.size()), [&calls](std::uint64_t done, std::uint64_t total) {
                                   EXPECT_EQ(total, std::uint64_t(3 << 20));
                                   EXPECT_EQ(done, std::uint64_t(++calls) << 20);
                                   return calls < 2;
                               });
    EXPECT_FALSE(d.has_value());
    EXPECT_EQ(calls, 2);
}

/// Runs tool with input on its standard input; empty when the tool is not installed.
std::optional<QByteArray> toolOutput(const QString& tool, const QStringList& args, const QByteArray& input)
{
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(exe, args);
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    return process.readAllStandardOutput();
}

TEST(ImageDigest, AgreesWithGzipAndSha256sum)
{
    const QByteArray bytes = test::randomBytes((5 << 20) + 3, 11);
    const ImageDigest d = digestOf(bytes);
    int compared = 0;
    if (const auto gz =
            toolOutput(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-1")}, bytes)) {
        ASSERT_GE(gz->size(), 8);
        const auto* trailer = reinterpret_cast<const std::uint8_t*>(gz->constData() + gz->size() - 8);
        const std::uint32_t crc =
            trailer[0] | trailer[1] << 8 | trailer[2] << 16 | std::uint32_t(trailer[3]) << 24;
        EXPECT_EQ(d.crc32, crc);
        ++compared;
    }
    if (const auto sum = toolOutput(QStringLiteral("sha256sum"), {}, bytes)) {
        EXPECT_EQ(d.sha256.toHex(), sum->left(64));
        ++compared;
    }
    if (compared == 0)
        GTEST_SKIP() << "neither gzip nor sha256sum is installed";
}

} // namespace
} // namespace kq
