// The project file: written and read back, its checks on open, and the shipped examples.

#include "production/Project.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace kq {
namespace {

// Checks the project file through writeProject, readProject and projectBufferImage in a temporary
// folder. The fixture writes a 200-byte image of 0x5a bytes, takes its ProjectImage with
// projectImageOf, and builds a project around it with an 8-byte counter serial that starts above
// 2^60. Tests either write the project and read it back, or write it, change its JSON through
// writeEdited, and expect readProject to refuse with an error that names the field.
// projectBufferImage is checked for placing images at the buffer offset, and for refusing a
// changed image or an offset beyond the chip. The examples shipped in docs/examples are opened and
// built the same way.
class ProjectFile : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // 200 bytes from offset 0x20 end at 0xE8, inside the 256-byte buffer, which is the layout
        // BufferImagePlacesTheImagesAsTheSettingSays checks.
        m_imageBytes = QByteArray(200, '\x5a');
        writeFile(QStringLiteral("image.bin"), m_imageBytes);
        QString error;
        // The ProjectImage records the file's SHA-256, which AChangedImageIsRefused relies on.
        const auto image = projectImageOf(path(QStringLiteral("image.bin")), &error);
        ASSERT_TRUE(image) << error.toStdString();
        m_project.name = QStringLiteral("batch");
        m_project.chipType = QStringLiteral("24 EEPROM");
        m_project.chipManufacturer = QStringLiteral("Atmel");
        m_project.chipName = QStringLiteral("AT24C02");
        m_project.images.push_back(*image);
        m_project.bufferSetting.bufferOffset = 0x20;
        m_project.bufferSetting.fillValue = 0x00;
        m_project.autoSteps = QStringList{"ERASE", "WRITE", "VERIFY"};
        m_project.serial.kind = SerialRule::Kind::Counter;
        m_project.serial.address = 0x10;
        // 8 bytes are accepted, while the length 9 case in BadFieldsAreNamed is refused.
        m_project.serial.length = 8;
        m_project.serial.format = SerialRule::Format::BinaryLittleEndian;
        // 2^60 + 1 needs 61 bits, more than a double's 53-bit mantissa holds, so
        // ReadsBackWhatWasWritten compares it exactly after the round trip.
        m_project.serial.start = (std::uint64_t(1) << 60) + 1; // past what a JSON number holds
        m_project.serial.step = 3;
        m_project.serial.sequence = QStringLiteral("line-a");
    }

    /// The project as JSON with one change made by edit, written as p.kqproj.
    void writeEdited(const std::function<void(QJsonObject&)>& edit)
    {
        QString error;
        // Every call rewrites p.kqproj from m_project, so each edit starts from the unchanged
        // project and edits never pile up.
        ASSERT_TRUE(writeProject(path(QStringLiteral("p.kqproj")), m_project, &error)) << error.toStdString();
        // The file is parsed as JSON, so the edit can change any key, including ones the Project
        // type cannot express.
        QJsonObject o = QJsonDocument::fromJson(readFile(QStringLiteral("p.kqproj"))).object();
        edit(o);
        writeFile(QStringLiteral("p.kqproj"), QJsonDocument(o).toJson());
    }

    QByteArray m_imageBytes;
    Project m_project;
};

TEST_F(ProjectFile, ReadsBackWhatWasWritten)
{
    QString error;
    // An absolute path under the project's folder is written relative to it.
    m_project.images.front().path = path(QStringLiteral("image.bin"));
    ProjectImage embedded;
    embedded.embedded = QByteArray::fromHex("0102030405");
    embedded.format = ImageFormat::Binary;
    m_project.images.push_back(embedded);
    // No encoder in this project, so it compares equal after reading back.
    m_project.encoder.reset();
    ASSERT_TRUE(writeProject(path(QStringLiteral("p.kqproj")), m_project, &error)) << error.toStdString();
    const std::optional<Project> back = readProject(path(QStringLiteral("p.kqproj")), &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->images.at(0).path, QStringLiteral("image.bin"));
    Project expected = m_project;
    expected.images.at(0).path = QStringLiteral("image.bin");
    // An embedded image gets its hash only when it is written, so the expected project takes the
    // hash read back before comparing.
    expected.images.at(1).sha256 = back->images.at(1).sha256; // filled in when written
    // 64 hex characters, one SHA-256 digest.
    EXPECT_EQ(back->images.at(1).sha256.size(), 64);
    EXPECT_TRUE(*back == expected);
    EXPECT_EQ(back->serial.start, m_project.serial.start);

    // An encoder project keeps its parameters.
    Project hcs = m_project;
    // An encoder project with no image and a default serial rule still reads back.
    hcs.images.clear();
    hcs.serial = SerialRule{};
    hcs.encoder = EncoderParams{};
    hcs.encoder->manuCode = QStringLiteral("0123456789ABCDEF");
    hcs.encoder->keygenType = 1;
    hcs.encoder->minFourTx = true;
    ASSERT_TRUE(writeProject(path(QStringLiteral("h.kqproj")), hcs, &error)) << error.toStdString();
    const std::optional<Project> hcsBack = readProject(path(QStringLiteral("h.kqproj")), &error);
    ASSERT_TRUE(hcsBack) << error.toStdString();
    EXPECT_TRUE(*hcsBack == hcs);
}

TEST_F(ProjectFile, AChangedImageIsRefused)
{
    QString error;
    ASSERT_TRUE(writeProject(path(QStringLiteral("p.kqproj")), m_project, &error)) << error.toStdString();
    QByteArray changed = m_imageBytes;
    // The size is unchanged and only one byte differs, so only the hash can tell.
    changed[100] = '\x5b';
    writeFile(QStringLiteral("image.bin"), changed);
    EXPECT_FALSE(readProject(path(QStringLiteral("p.kqproj")), &error));
    EXPECT_TRUE(error.contains(QLatin1String("image.bin no longer matches the project (SHA-256 differs)")))
        << error.toStdString();
    // Changed after the project was opened: building the buffer refuses too.
    EXPECT_FALSE(projectBufferImage(m_project, m_dir.path(), 256, &error));
    EXPECT_TRUE(error.contains(QLatin1String("SHA-256 differs"))) << error.toStdString();
}

TEST_F(ProjectFile, ANewerVersionIsRefused)
{
    // The version is set to 2.
    writeEdited([](QJsonObject& o) { o[QStringLiteral("version")] = 2; });
    QString error;
    EXPECT_FALSE(readProject(path(QStringLiteral("p.kqproj")), &error));
    EXPECT_TRUE(error.contains(QLatin1String("version 2"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("newer"))) << error.toStdString();
}

TEST_F(ProjectFile, BadFieldsAreNamed)
{
    using Edit = std::function<void(QJsonObject&)>;
    // Builds an edit that sets one key inside the "serial" object and writes the object back.
    const auto serial = [](const char* key, QJsonValue v) -> Edit {
        return [key, v](QJsonObject& o) {
            QJsonObject s = o[QStringLiteral("serial")].toObject();
            s[QLatin1String(key)] = v;
            o[QStringLiteral("serial")] = s;
        };
    };
    struct Case
    {
        const char* what;
        Edit edit;
        const char* says;
    };
    // Each case is one edit to a fresh copy of the project, and the text its error must contain.
    const Case cases[] = {
        {"not a project", [](QJsonObject& o) { o[QStringLiteral("format")] = "other"; }, "is not a project"},
        {"chip missing", [](QJsonObject& o) { o.remove(QStringLiteral("chip")); }, "\"chip\" is missing"},
        {"chip name missing",
         [](QJsonObject& o) {
             QJsonObject c = o[QStringLiteral("chip")].toObject();
             c.remove(QStringLiteral("name"));
             o[QStringLiteral("chip")] = c;
         },
         "\"chip.name\" is missing"},
        {"unknown step",
         [](QJsonObject& o) {
             o[QStringLiteral("auto")] = QJsonArray{"WRITE", "BURN"};
         },
         "\"BURN\" is not a step"},
        {"no step", [](QJsonObject& o) { o[QStringLiteral("auto")] = QJsonArray{}; }, "names no step"},
        {"otp not a bool", [](QJsonObject& o) { o[QStringLiteral("includeOtp")] = "yes"; },
         "\"includeOtp\" must be true or false"},
        {"unknown field", [](QJsonObject& o) { o[QStringLiteral("colour")] = 1; },
         "\"colour\" is not a field"},
        {"fill value",
         [](QJsonObject& o) {
             QJsonObject b = o[QStringLiteral("buffer")].toObject();
             b[QStringLiteral("fillValue")] = 256;
             o[QStringLiteral("buffer")] = b;
         },
         "\"buffer.fillValue\" is 256"},
        {"negative address", serial("address", -1), "\"serial.address\" must be a whole number"},
        {"fraction", serial("length", 2.5), "\"serial.length\" must be a whole number"},
        {"length 9", serial("length", 9), "\"serial.length\" is 9"},
        {"bad hex text", serial("address", "0xZZ"), "\"serial.address\" must be a whole number"},
        {"format", serial("format", "binary"), "\"serial.format\" must be"},
        {"kind", serial("kind", "random"), "\"serial.kind\" must be"},
        {"step 0", serial("step", 0), "step must not be 0"},
        {"list without file", serial("kind", "list"), "\"serial.list\" is missing"},
        {"image sha",
         [](QJsonObject& o) {
             QJsonObject i = o[QStringLiteral("images")].toArray().at(0).toObject();
             i[QStringLiteral("sha256")] = "abc";
             o[QStringLiteral("images")] = QJsonArray{i};
         },
         "\"images[0].sha256\" must be 64"},
        {"no image", [](QJsonObject& o) { o[QStringLiteral("images")] = QJsonArray{}; },
         "at least one image"},
        {"encoder key",
         [](QJsonObject& o) {
             o[QStringLiteral("encoder")] = QJsonObject{{"seed", "123456789"}};
         },
         "\"encoder.seed\" must be 1 to 8"},
    };
    for (const Case& c : cases) {
        writeEdited(c.edit);
        QString error;
        // c.what names the failing case in the test output.
        EXPECT_FALSE(readProject(path(QStringLiteral("p.kqproj")), &error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << c.what << ": " << error.toStdString();
        // Every error begins with the file name and ": ".
        EXPECT_TRUE(error.startsWith(QLatin1String("p.kqproj: "))) << error.toStdString();
    }
    // Raw text that is not JSON at all.
    writeFile(QStringLiteral("p.kqproj"), "{ not json");
    QString error;
    EXPECT_FALSE(readProject(path(QStringLiteral("p.kqproj")), &error));
    EXPECT_TRUE(error.contains(QLatin1String("is not JSON"))) << error.toStdString();
}

TEST_F(ProjectFile, BufferImagePlacesTheImagesAsTheSettingSays)
{
    QString error;
    ProjectImage hex;
    hex.embedded = QByteArray(":0200D000A1B2DB\n:00000001FF\n"); // two bytes at 0xD0, then 0xF0 in the buffer
    hex.format = ImageFormat::IntelHex;
    m_project.images.push_back(hex);
    // The added image is embedded and carries no hash.
    m_project.images.back().sha256.clear();
    const std::optional<QByteArray> image = projectBufferImage(m_project, m_dir.path(), 256, &error);
    ASSERT_TRUE(image) << error.toStdString();
    ASSERT_EQ(image->size(), 256);
    // 0x00 to 0x1F comes before the offset and holds the fill value 0.
    EXPECT_EQ(image->left(0x20), QByteArray(0x20, '\0')) << "filled with the fill value";
    // The first image from 0x20 on, cut at the end of the chip; the second over it where it has
    // records, its gap before 0xD0 leaving the first's bytes.
    EXPECT_EQ(image->mid(0x20, 200), QByteArray(200, '\x5a'));
    // 0x20 + 200 = 0xE8, so 0xE8 to 0xEF is fill up to the hex image's bytes.
    EXPECT_EQ(image->mid(0xE8, 8), QByteArray(8, '\0'));
    EXPECT_EQ(image->mid(0xF0, 2).toHex(), QByteArray("a1b2"));
    // 0xF2 up to the end of the 256 bytes is 14 bytes of fill.
    EXPECT_EQ(image->mid(0xF2), QByteArray(14, '\0'));

    // An offset of 0x200 (512) lies beyond the 256-byte capacity.
    m_project.bufferSetting.bufferOffset = 0x200;
    EXPECT_FALSE(projectBufferImage(m_project, m_dir.path(), 256, &error));
    EXPECT_TRUE(error.contains(QLatin1String("beyond"))) << error.toStdString();
}

TEST(ShippedExamples, OpenAndBuildTheirBufferImage)
{
    const QString folder = test::sourceDir() + QStringLiteral("/docs/examples");
    const struct
    {
        const char* file;
        std::uint32_t capacity;
    } examples[] = {{"serial-24c02.kqproj", 256}, {"mac-24c02.kqproj", 256}, {"hcs301.kqproj", 24}};
    for (const auto& e : examples) {
        QString error;
        const std::optional<Project> p =
            readProject(folder + QLatin1Char('/') + QLatin1String(e.file), &error);
        ASSERT_TRUE(p) << e.file << ": " << error.toStdString();
        const std::optional<QByteArray> image = projectBufferImage(*p, folder, e.capacity, &error);
        ASSERT_TRUE(image) << e.file << ": " << error.toStdString();
        EXPECT_EQ(image->size(), qsizetype(e.capacity));
        // A list serial is read from its list file next to the project and must give 16 entries.
        if (p->serial.kind == SerialRule::Kind::List) {
            const auto list = readSerialList(folder + QLatin1Char('/') + p->serial.listFile,
                                             p->serial.listColumn, p->serial, &error);
            ASSERT_TRUE(list) << error.toStdString();
            EXPECT_EQ(list->size(), 16);
        }
    }
    // The one the README uses: as its text says.
    QString error;
    const std::optional<Project> p = readProject(folder + QStringLiteral("/serial-24c02.kqproj"), &error);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->chipName, QStringLiteral("AT24C02"));
    EXPECT_EQ(p->autoSteps, (QStringList{"WRITE", "VERIFY"}));
    EXPECT_EQ(p->serial.kind, SerialRule::Kind::Counter);
    EXPECT_EQ(p->serial.address, 0x10u);
    EXPECT_EQ(p->serial.length, 4);
    EXPECT_EQ(p->serial.format, SerialRule::Format::BinaryBigEndian);
    EXPECT_EQ(p->serial.start, 1000u);
    EXPECT_EQ(p->serial.step, 1u);
    // The built image must match serial-24c02.bin byte for byte.
    EXPECT_EQ(projectBufferImage(*p, folder, 256, &error),
              test::readFile(folder + QStringLiteral("/serial-24c02.bin")));
}

} // namespace
} // namespace kq
