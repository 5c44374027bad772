/*
 * Checks how encoder parameters move between EncoderParams and the settings file, and what each
 * model offers on the encoder page. loadEncoderParams reads a whole section. storeEncoderField
 * writes one field under its key, in a section named by encoderSection. The EncoderSettings
 * fixture gives each test a new temporary folder whose Setting.ini exists only once something has
 * been written. The model tests check findEncoderModel, encoderFieldEnabled and the option lists;
 * the position of an entry in a list is the number stored in the file.
 */
#include "encoder/EncoderParams.h"

#include "encoder/EncoderModel.h"
#include "settings/SettingsStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

namespace kq {
namespace {

// The ten encoder fields, used to store every field in turn and to check fieldRebuildsImage for
// each one.
constexpr EncoderField kAllFields[] = {
    EncoderField::ManuCode,   EncoderField::Seed,         EncoderField::Serial,       EncoderField::Sync,
    EncoderField::KeygenType, EncoderField::AutoIncrease, EncoderField::AutoShutdown, EncoderField::BaudRate,
    EncoderField::TripPoint,  EncoderField::MinFourTx,
};

class EncoderSettings : public ::testing::Test
{
protected:
    // A temporary folder that could not be made fails the test before any store call.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QTemporaryDir m_dir;
    // Members are initialised in declaration order, so m_dir already exists when the store is
    // built from its path. Declaring the store first would build it from a folder that has not
    // been made yet.
    SettingsStore m_store{m_dir.filePath(QStringLiteral("Setting.ini"))};
};

TEST_F(EncoderSettings, FirstUseGivesTheInitialValuesAndWritesNothing)
{
    // HCS300 has no section in an empty folder, so every field gets its initial value. exists()
    // staying false shows that loading did not create the file.
    const EncoderParams p = loadEncoderParams(m_store, encoderSection(QStringLiteral("HCS300")));
    EXPECT_EQ(p.manuCode, QStringLiteral("0000000000000000"));
    EXPECT_EQ(p.seed, QStringLiteral("00000000"));
    EXPECT_EQ(p.serial, QStringLiteral("00000000"));
    EXPECT_EQ(p.sync, QStringLiteral("0000"));
    EXPECT_EQ(p.keygenType, 0);
    EXPECT_EQ(p.baudRate, 0);
    EXPECT_EQ(p.tripPoint, 0);
    EXPECT_FALSE(p.autoShutdown || p.minFourTx || p.autoIncrease);
    EXPECT_FALSE(m_store.exists());
}

TEST_F(EncoderSettings, EveryFieldRoundTripsInItsOwnFormat)
{
    const QString section = encoderSection(QStringLiteral("HCS301"));
    // The section name is HOPPING_CODE_ followed by the chip name exactly as passed.
    EXPECT_EQ(section, QStringLiteral("HOPPING_CODE_HCS301"));

    EncoderParams p;
    p.manuCode = QStringLiteral("0x00ab"); // stored as typed, not normalised
    p.seed = QStringLiteral("1");
    p.serial = QString();
    p.sync = QStringLiteral("FFFF");
    p.keygenType = 3;
    p.baudRate = -1; // a list left without a selection
    p.tripPoint = 1;
    p.autoShutdown = true;
    p.minFourTx = false;
    p.autoIncrease = true;
    // Each field is written on its own, and every write must report success.
    for (EncoderField f : kAllFields)
        ASSERT_TRUE(storeEncoderField(m_store, section, p, f));

    // Everything reloads as stored, including the empty serial and the baud index -1.
    EXPECT_EQ(loadEncoderParams(m_store, section), p);

    // Switches are stored as TRUE/FALSE, numbers in decimal and texts as typed. The "<missing>"
    // default tells an absent key apart from an empty value, so SERIAL_NUM must exist with an
    // empty string.
    const struct
    {
        const char* key;
        const char* value;
    } raw[] = {
        {"MFC_CODE", "0x00ab"}, {"SEED", "1"},
        {"SERIAL_NUM", ""},     {"SYNC", "FFFF"},
        {"KEYGEN_TYPE", "3"},   {"BAUDRATE", "-1"},
        {"TRIP_POINT", "1"},    {"AUTO_SHUTDOWN", "TRUE"},
        {"MTX4", "FALSE"},      {"AUTO_INCREASE", "TRUE"},
    };
    for (const auto& r : raw) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(m_store.read(section, QString::fromLatin1(r.key), QStringLiteral("<missing>")),
                  QString::fromLatin1(r.value));
    }
}

TEST_F(EncoderSettings, ReadRulesForSwitchesAndIndexes)
{
    const QString section = encoderSection(QStringLiteral("HCS201"));
    // Each case writes one key and then loads the whole section. Values written by earlier cases
    // stay in the file, but only the field of the key just written is checked.
    const struct
    {
        const char* key;
        const char* value;
        int expected; // the index, or 1/0 for a switch
    } cases[] = {
        {"AUTO_SHUTDOWN", "true", 0}, {"AUTO_SHUTDOWN", "True", 0}, {"AUTO_SHUTDOWN", "1", 0},
        {"AUTO_SHUTDOWN", "TRUE", 1}, {"MTX4", "TRUEE", 0},         {"AUTO_INCREASE", "TRUE", 1},
        {"KEYGEN_TYPE", "abc", 0},    {"KEYGEN_TYPE", "", 0},       {"KEYGEN_TYPE", "3abc", 3},
        {"KEYGEN_TYPE", "7", 7},      {"BAUDRATE", "-1", -1},       {"BAUDRATE", "99999999999", INT_MAX},
        {"TRIP_POINT", "+2", 2},      {"TRIP_POINT", "-", 0},
    };
    // A switch is on only for exactly TRUE; "true", "1" and "TRUEE" all read as off. A number
    // takes an optional sign and leading digits and stops at the first other character, so "3abc"
    // gives 3 while "abc", "" and "-" give 0. A value beyond int range reads as INT_MAX.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << "=" << c.value);
        ASSERT_TRUE(m_store.write(section, QString::fromLatin1(c.key), QString::fromLatin1(c.value)));
        const EncoderParams p = loadEncoderParams(m_store, section);
        const QString key = QString::fromLatin1(c.key);
        if (key == QLatin1String("AUTO_SHUTDOWN"))
            EXPECT_EQ(p.autoShutdown, c.expected != 0);
        else if (key == QLatin1String("MTX4"))
            EXPECT_EQ(p.minFourTx, c.expected != 0);
        else if (key == QLatin1String("AUTO_INCREASE"))
            EXPECT_EQ(p.autoIncrease, c.expected != 0);
        else if (key == QLatin1String("KEYGEN_TYPE"))
            EXPECT_EQ(p.keygenType, c.expected);
        else if (key == QLatin1String("BAUDRATE"))
            EXPECT_EQ(p.baudRate, c.expected);
        else
            EXPECT_EQ(p.tripPoint, c.expected);
    }
}

TEST_F(EncoderSettings, ModelsKeepSeparateSections)
{
    EncoderParams a;
    a.serial = QStringLiteral("11111111");
    a.minFourTx = true;
    EncoderParams b;
    b.serial = QStringLiteral("22222222");
    // A is stored under HCS301 with four transmissions on; B is stored under HCS201 without it.
    const QString sectionA = encoderSection(QStringLiteral("HCS301"));
    const QString sectionB = encoderSection(QStringLiteral("HCS201"));
    ASSERT_TRUE(storeEncoderField(m_store, sectionA, a, EncoderField::Serial));
    ASSERT_TRUE(storeEncoderField(m_store, sectionA, a, EncoderField::MinFourTx));
    ASSERT_TRUE(storeEncoderField(m_store, sectionB, b, EncoderField::Serial));

    EXPECT_EQ(loadEncoderParams(m_store, sectionA).serial, QStringLiteral("11111111"));
    EXPECT_TRUE(loadEncoderParams(m_store, sectionA).minFourTx);
    EXPECT_EQ(loadEncoderParams(m_store, sectionB).serial, QStringLiteral("22222222"));
    // B's switch is still off, so A's value did not leak into the other model's section.
    EXPECT_FALSE(loadEncoderParams(m_store, sectionB).minFourTx);
}

TEST_F(EncoderSettings, NoSectionMeansNothingIsStored)
{
    EncoderParams p;
    p.serial = QStringLiteral("12345678");
    // With an empty section name the store refuses and returns false, no file is created, and
    // loading yields a default-constructed EncoderParams.
    EXPECT_FALSE(storeEncoderField(m_store, QString(), p, EncoderField::Serial));
    EXPECT_FALSE(m_store.exists());
    EXPECT_EQ(loadEncoderParams(m_store, QString()), EncoderParams());
}

TEST(EncoderFields, OnlyTheSerialAdvanceSwitchLeavesTheImageAlone)
{
    // Every field rebuilds the image except AutoIncrease.
    for (EncoderField f : kAllFields)
        EXPECT_EQ(fieldRebuildsImage(f), f != EncoderField::AutoIncrease) << encoderKey(f).toStdString();
}

TEST(EncoderModels, EnablingTable)
{
    using F = EncoderField;
    const struct
    {
        const char* chip;
        // The five fields whose enabling depends on the model. HCS300/301 offer auto shutdown and
        // not four transmissions, HCS200/201 the reverse, and HCS101 has no manufacturer code,
        // keygen or seed.
        bool manu, keygen, seed, autoShutdown, minFourTx;
    } cases[] = {
        {"HCS301", true, true, true, true, false},    {"HCS300", true, true, true, true, false},
        {"HCS201", true, true, true, false, true},    {"HCS200", true, true, true, false, true},
        {"HCS101", false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        const EncoderModel* m = findEncoderModel(QString::fromLatin1(c.chip));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(encoderFieldEnabled(*m, F::ManuCode), c.manu);
        EXPECT_EQ(encoderFieldEnabled(*m, F::KeygenType), c.keygen);
        EXPECT_EQ(encoderFieldEnabled(*m, F::Seed), c.seed);
        EXPECT_EQ(encoderFieldEnabled(*m, F::AutoShutdown), c.autoShutdown);
        EXPECT_EQ(encoderFieldEnabled(*m, F::MinFourTx), c.minFourTx);
        // These five fields are enabled for every model.
        for (F always : {F::Serial, F::Sync, F::BaudRate, F::TripPoint, F::AutoIncrease})
            EXPECT_TRUE(encoderFieldEnabled(*m, always));
    }
    // Exactly five models exist, and lookup is exact: a different case or a trailing space finds
    // nothing.
    EXPECT_EQ(encoderModels().size(), 5u);
    EXPECT_EQ(findEncoderModel(QStringLiteral("hcs301")), nullptr);
    EXPECT_EQ(findEncoderModel(QStringLiteral("HCS301 ")), nullptr);
}

TEST(EncoderModels, OptionLists)
{
    // The page selects entries by position (BAUDRATE 1 shows "200us" on HCS201), so each entry
    // keeps its place even where a text repeats.
    const QStringList baudA{"400us", "200us", "100us", "100us"};
    const QStringList tripA{"Low", "High"};
    const QStringList baudB{"400us", "200us"};
    const QStringList tripB{"4.4V", "4.4V", "9.0V", "6.75V"};
    for (const char* chip : {"HCS301", "HCS300"}) {
        EXPECT_EQ(baudRateOptions(QString::fromLatin1(chip)), baudA) << chip;
        EXPECT_EQ(tripPointOptions(QString::fromLatin1(chip)), tripA) << chip;
    }
    for (const char* chip : {"HCS201", "HCS200", "HCS101"}) {
        EXPECT_EQ(baudRateOptions(QString::fromLatin1(chip)), baudB) << chip;
        EXPECT_EQ(tripPointOptions(QString::fromLatin1(chip)), tripB) << chip;
    }
    // A chip name that is not an encoder gets empty lists.
    EXPECT_TRUE(baudRateOptions(QStringLiteral("24C02")).isEmpty());
    EXPECT_TRUE(tripPointOptions(QStringLiteral("24C02")).isEmpty());
    // The entries follow the keygenType numbers used elsewhere: Simple 0, Normal 1, Secure XOR 2,
    // Secure Decrypt 3.
    EXPECT_EQ(keygenTypeOptions(), (QStringList{"Simple", "Normal", "Secure XOR", "Secure Decrypt"}));
}

} // namespace
} // namespace kq
