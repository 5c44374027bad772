// The encoder page: the enabling table and option lists per model, each change rebuilding the
// image in the buffer and storing its field, models keeping their own sections, and the serial
// advance after a part written on the simulated programmer.

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/Session.h"
#include "buffer/BufferModel.h"
#include "catalogue/ChipCatalogue.h"
#include "encoder/EncoderImage.h"
#include "encoder/ui/CHopDlg.h"
#include "settings/SettingsStore.h"
#include "sim/SimulatedProgrammer.h"
#include "support/EventWait.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kq {
using test::TempFolderTest;
namespace {

// Collects a combo box's item texts in order, so option lists compare as whole QStringLists,
// including order and repeated texts.
QStringList entries(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

// Copies the image into a QByteArray so it compares directly with BufferModel::read.
QByteArray imageBytes(const EncoderImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
}

// Gives each test a settings file in its own temporary folder, a 64-byte buffer and a page bound
// to both.
class EncoderPageTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_settings = std::make_unique<SettingsStore>(path(QStringLiteral("Setting.ini")));
        // 64 bytes leave 40 bytes after the 24-byte image. expectImageOf requires those bytes to
        // read 0xFF, so a rebuild that wrote past the image would show.
        ASSERT_EQ(m_buffer.resetBuffer(64), BufferError::None);
        m_page = std::make_unique<CHopDlg>(m_buffer, *m_settings);
    }

    // Reads the key straight from the file, so it sees what the page stored rather than what it
    // shows. The MTX4 check in the change test compares an absent key with an empty string.
    QString stored(const QString& chip, const char* key) const
    {
        return m_settings->read(QStringLiteral("HOPPING_CODE_") + chip, QLatin1String(key));
    }
    QByteArray imageInBuffer() const { return m_buffer.read(0, 24); }
    /// The buffer holds the image of the page's parameters for chip, and 0xFF after it.
    void expectImageOf(const QString& chip) const
    {
        // The expected image is built from the page's own params(), so this checks that the buffer
        // matches whatever the page currently holds. Comparing hex text makes a failing byte
        // readable.
        EXPECT_EQ(imageInBuffer().toHex(), imageBytes(buildEncoderImage(chip, m_page->params())).toHex());
        EXPECT_EQ(m_buffer.read(24, 40), QByteArray(40, char(0xFF)));
    }

    // The buffer and the store are declared before the page, and members are destroyed in reverse
    // order. So the page, which was built on them, goes first.
    BufferModel m_buffer;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<CHopDlg> m_page;
};

// For one chip: the expected enabling of the five controls that depend on the model, and the two
// expected option lists.
struct EnablingCase
{
    const char* chip;
    bool manuCode, keygenType, seed, autoShutdown, minFourTx;
    QStringList baudRates, tripPoints;
};

TEST_F(EncoderPageTest, EachModelEnablesItsFieldsAndFillsItsOptionLists)
{
    const QStringList hcs300Baud{"400us", "200us", "100us", "100us"};
    const QStringList hcs300Trip{"Low", "High"};
    const QStringList hcs200Baud{"400us", "200us"};
    const QStringList hcs200Trip{"4.4V", "4.4V", "9.0V", "6.75V"};
    // HCS101 before HCS301 and the unknown name after HCS101, so that stale states would show.
    const EnablingCase cases[] = {
        {"HCS101", false, false, false, false, true, hcs200Baud, hcs200Trip},
        {"HCS301", true, true, true, true, false, hcs300Baud, hcs300Trip},
        {"HCS200", true, true, true, false, true, hcs200Baud, hcs200Trip},
        {"HCS300", true, true, true, true, false, hcs300Baud, hcs300Trip},
        {"HCS201", true, true, true, false, true, hcs200Baud, hcs200Trip},
        {"HCS101", false, false, false, false, true, hcs200Baud, hcs200Trip},
        {"hcs301", false, false, false, false, true, {}, {}}, // unknown: enabling as it was
    };
    for (const EnablingCase& c : cases) {
        SCOPED_TRACE(c.chip);
        // configureEncoderPage sets the enabling and the lists and rebuilds the image. For the
        // unknown lower-case name the lists come out empty and the image is the all-zero one that
        // buildEncoderImage gives to unknown names.
        m_page->configureEncoderPage(QLatin1String(c.chip));
        EXPECT_EQ(m_page->manuCodeEdit()->isEnabled(), c.manuCode);
        EXPECT_EQ(m_page->keygenTypeList()->isEnabled(), c.keygenType);
        EXPECT_EQ(m_page->seedEdit()->isEnabled(), c.seed);
        EXPECT_EQ(m_page->autoShutdownBox()->isEnabled(), c.autoShutdown);
        EXPECT_EQ(m_page->minFourTxBox()->isEnabled(), c.minFourTx);
        // These five controls stay enabled for every model, including after the unknown name.
        for (QWidget* always :
             std::initializer_list<QWidget*>{m_page->serialEdit(), m_page->syncEdit(), m_page->baudRateList(),
                                             m_page->tripPointList(), m_page->autoIncreaseBox()})
            EXPECT_TRUE(always->isEnabled()) << always->objectName().toStdString();
        EXPECT_EQ(entries(m_page->baudRateList()), c.baudRates);
        EXPECT_EQ(entries(m_page->tripPointList()), c.tripPoints);
        expectImageOf(QLatin1String(c.chip));
    }
    // The keygen list is the same whatever model is chosen.
    EXPECT_EQ(entries(m_page->keygenTypeList()),
              (QStringList{"Simple", "Normal", "Secure XOR", "Secure Decrypt"}));
}

TEST_F(EncoderPageTest, FirstUseShowsTheInitialValuesStoresNothingAndBuildsTheirImage)
{
    // HCS300 has no section in the new file, so each control shows its initial value and each list
    // selects its first entry.
    m_page->configureEncoderPage(QStringLiteral("HCS300"));
    EXPECT_EQ(m_page->manuCodeEdit()->text(), QStringLiteral("0000000000000000"));
    EXPECT_EQ(m_page->keygenTypeList()->currentText(), QStringLiteral("Simple"));
    EXPECT_EQ(m_page->seedEdit()->text(), QStringLiteral("00000000"));
    EXPECT_EQ(m_page->serialEdit()->text(), QStringLiteral("00000000"));
    EXPECT_EQ(m_page->baudRateList()->currentText(), QStringLiteral("400us"));
    EXPECT_EQ(m_page->tripPointList()->currentText(), QStringLiteral("Low"));
    EXPECT_EQ(m_page->syncEdit()->text(), QStringLiteral("0000"));
    EXPECT_FALSE(m_page->autoShutdownBox()->isChecked());
    EXPECT_FALSE(m_page->minFourTxBox()->isChecked());
    EXPECT_FALSE(m_page->autoIncreaseBox()->isChecked());
    EXPECT_EQ(m_page->encoderSection(), QStringLiteral("HOPPING_CODE_HCS300"));
    expectImageOf(QStringLiteral("HCS300"));
    EXPECT_FALSE(exists(QStringLiteral("Setting.ini"))) << "loading writes nothing back";
}

TEST_F(EncoderPageTest, StoredParametersAreShownAndAnIndexTheListLacksSelectsNothing)
{
    // The values are written before the page first sees HCS201, so configureEncoderPage has to
    // read them from the file.
    const QString section = QStringLiteral("HOPPING_CODE_HCS201");
    m_settings->write(section, QStringLiteral("SERIAL_NUM"), QStringLiteral("00000FFF"));
    m_settings->write(section, QStringLiteral("BAUDRATE"), QStringLiteral("1"));
    m_settings->write(section, QStringLiteral("TRIP_POINT"), QStringLiteral("3"));
    m_settings->write(section, QStringLiteral("MTX4"), QStringLiteral("TRUE"));
    m_settings->write(section, QStringLiteral("AUTO_SHUTDOWN"), QStringLiteral("true"));
    m_settings->write(section, QStringLiteral("KEYGEN_TYPE"), QStringLiteral("7"));
    m_page->configureEncoderPage(QStringLiteral("HCS201"));
    EXPECT_EQ(m_page->serialEdit()->text(), QStringLiteral("00000FFF"));
    EXPECT_EQ(m_page->baudRateList()->currentText(), QStringLiteral("200us"));
    // TRIP_POINT 3 selects the fourth entry of the HCS201 list.
    EXPECT_EQ(m_page->tripPointList()->currentText(), QStringLiteral("6.75V"));
    EXPECT_TRUE(m_page->minFourTxBox()->isChecked());
    EXPECT_FALSE(m_page->autoShutdownBox()->isChecked()) << "only exactly TRUE is on";
    // KEYGEN_TYPE 7 has no entry in the four-item list, so nothing is selected; the index is not
    // clamped to the last entry.
    EXPECT_EQ(m_page->keygenTypeList()->currentIndex(), -1);
    // Word 10 is the discrimination value, word 11 configuration word B.
    const QByteArray image = imageInBuffer();
    // ff0f7001 is word 10 = 0x0FFF (the serial's low twelve bits) and word 11 = 0x0170. The image
    // test's HCS201 case expects the same words for baud 1, trip 3 and four transmissions.
    EXPECT_EQ(image.mid(20, 4).toHex(), QByteArray("ff0f7001"));
}

/// One user action on the page and what it must leave behind.
struct ChangeCase
{
    const char* name;
    // Drives one control the way a user would.
    std::function<void(CHopDlg&)> act;
    // key and value are what the HCS301 section must hold after the action.
    const char* key;
    const char* value;
    // False only for the change that must leave the buffer's bytes exactly as they were.
    bool rebuilds;
};

TEST_F(EncoderPageTest, EveryChangeRebuildsTheImageFirstAndStoresItsField)
{
    // The cases run in order on one page, so each starts from what the earlier ones left. The
    // checks after the loop rely on those accumulated values.
    const ChangeCase cases[] = {
        {"manu code", [](CHopDlg& p) { p.manuCodeEdit()->setText(QStringLiteral("0123456789ABCDEF")); },
         "MFC_CODE", "0123456789ABCDEF", true},
        {"keygen", [](CHopDlg& p) { p.keygenTypeList()->setCurrentIndex(1); }, "KEYGEN_TYPE", "1", true},
        {"seed", [](CHopDlg& p) { p.seedEdit()->setText(QStringLiteral("CAFE")); }, "SEED", "CAFE", true},
        {"serial", [](CHopDlg& p) { p.serialEdit()->setText(QStringLiteral("0000ABCD")); }, "SERIAL_NUM",
         "0000ABCD", true},
        {"baud", [](CHopDlg& p) { p.baudRateList()->setCurrentIndex(2); }, "BAUDRATE", "2", true},
        {"trip", [](CHopDlg& p) { p.tripPointList()->setCurrentIndex(1); }, "TRIP_POINT", "1", true},
        {"sync", [](CHopDlg& p) { p.syncEdit()->setText(QStringLiteral("12")); }, "SYNC", "12", true},
        {"auto shutdown", [](CHopDlg& p) { p.autoShutdownBox()->click(); }, "AUTO_SHUTDOWN", "TRUE", true},
        {"serial advance switch", [](CHopDlg& p) { p.autoIncreaseBox()->click(); }, "AUTO_INCREASE", "TRUE",
         false},
    };
    const QString chip = QStringLiteral("HCS301");
    m_page->configureEncoderPage(chip);
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = imageInBuffer();
        // The buffer's image at the moment the field reaches the file.
        QByteArray imageWhenStored;
        // context is destroyed at the end of each pass. That ends the connection, so the lambda
        // only watches the current case's action.
        QObject context;
        // Runs on each buffer change. If the file already holds the new value when the buffer
        // announces a change, the field was stored before the image was rebuilt, and the marker is
        // set.
        QObject::connect(&m_buffer, &BufferModel::changed, &context, [&] {
            if (stored(chip, c.key) == QLatin1String(c.value))
                imageWhenStored = "stored first";
        });
        c.act(*m_page);
        EXPECT_EQ(stored(chip, c.key), QLatin1String(c.value));
        EXPECT_TRUE(imageWhenStored.isEmpty()) << "the image is rebuilt before the key is written";
        expectImageOf(chip);
        // The serial advance switch must store its key without touching the buffer.
        if (!c.rebuilds) {
            EXPECT_EQ(imageInBuffer(), before);
        }
    }
    // The last values together: serial 0000ABCD, auto shutdown, baud 2, trip "High".
    const QByteArray image = imageInBuffer();
    // Word 7 reads 0x8000: the serial's high half 0x0000 plus the auto shutdown bit.
    EXPECT_EQ(image.mid(14, 2).toHex(), QByteArray("0080"));
    // Word 11 reads 0x53CD: the serial's low ten bits 0x3CD, trip 1 as 0x1000 and baud 2 as
    // 0x4000.
    EXPECT_EQ(image.mid(22, 2).toHex(), QByteArray("cd53"));

    // "Minimum Four Transmissions" belongs to the other layout (HCS301 greys it out).
    m_page->configureEncoderPage(QStringLiteral("HCS201"));
    // The click stores MTX4 in the HCS201 section. With HCS201's other values still at their
    // initial ones, word 11 holds only 0x0040.
    m_page->minFourTxBox()->click();
    EXPECT_EQ(stored(QStringLiteral("HCS201"), "MTX4"), QStringLiteral("TRUE"));
    EXPECT_EQ(imageInBuffer().mid(22, 2).toHex(), QByteArray("4000"));
    // The HCS301 section never got an MTX4 key, so the switch reached only the section of the
    // chosen model.
    EXPECT_EQ(stored(chip, "MTX4"), QString());
}

TEST_F(EncoderPageTest, TypedDigitsAreStoredAtEveryKeystrokeAndOnlyHexDigitsGetIn)
{
    m_page->configureEncoderPage(QStringLiteral("HCS301"));
    QLineEdit* sync = m_page->syncEdit();
    // Starting from an empty field shows what each keystroke stores.
    sync->clear();
    QTest::keyClicks(sync, QStringLiteral("1"));
    EXPECT_EQ(stored(QStringLiteral("HCS301"), "SYNC"), QStringLiteral("1"));
    // Only hex digits get in, and they are shown in upper case: g and - are dropped, and a enters
    // as A.
    QTest::keyClicks(sync, QStringLiteral("2g-a"));
    EXPECT_EQ(sync->text(), QStringLiteral("12A"));
    EXPECT_EQ(stored(QStringLiteral("HCS301"), "SYNC"), QStringLiteral("12A"));
    // Only b fits in the four-character limit; c is refused.
    QTest::keyClicks(sync, QStringLiteral("bc"));
    EXPECT_EQ(sync->text(), QStringLiteral("12AB")) << "four characters at most";
    // The sync value is word 4, bytes 8 and 9 low byte first, so 0x12AB reads ab12.
    EXPECT_EQ(imageInBuffer().mid(8, 2).toHex(), QByteArray("ab12"));
}

TEST_F(EncoderPageTest, EachModelKeepsItsOwnSectionAndIsReadOnlyWhenChosenAgain)
{
    m_page->configureEncoderPage(QStringLiteral("HCS301"));
    m_page->seedEdit()->setText(QStringLiteral("11111111"));
    m_page->configureEncoderPage(QStringLiteral("HCS201"));
    // Edits go to the section of the model chosen when they are made, so HCS201 starts from the
    // initial seed.
    EXPECT_EQ(m_page->seedEdit()->text(), QStringLiteral("00000000"));
    m_page->seedEdit()->setText(QStringLiteral("22222222"));
    m_page->configureEncoderPage(QStringLiteral("HCS301"));
    EXPECT_EQ(m_page->seedEdit()->text(), QStringLiteral("11111111"));
    EXPECT_EQ(stored(QStringLiteral("HCS201"), "SEED"), QStringLiteral("22222222"));

    // The same model again is not read again: a value changed in the file meanwhile stays unseen,
    // but the image is rebuilt (the buffer was replaced by the chip selection).
    m_settings->write(QStringLiteral("HOPPING_CODE_HCS301"), QStringLiteral("SEED"),
                      QStringLiteral("33333333"));
    // resetBuffer replaces the buffer's contents, so expectImageOf passes only if
    // configureEncoderPage rebuilt the image.
    m_buffer.resetBuffer(64);
    m_page->configureEncoderPage(QStringLiteral("HCS301"));
    // The page still shows its own 11111111, not the 33333333 written to the file meanwhile.
    EXPECT_EQ(m_page->seedEdit()->text(), QStringLiteral("11111111"));
    expectImageOf(QStringLiteral("HCS301"));
}

// ---------------------------------------------------------------------------------------------
// The serial advance after a part written on the simulated programmer, wired as the window wires
// it: the engine's encoder hook calls the page, the model is the engine's buffer model.

using test::waitUntil;

// Runs a simulated write session on the HCS301 record from the catalogue. The page is reached
// through the engine's two encoder hooks: one called before a write that may refuse it with a
// reason, and one called after a part was written.
class EncoderWriteTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Points KQ3857V_CONFIG_DIR into the temporary folder for the length of the test; TearDown
        // unsets it.
        qputenv("KQ3857V_CONFIG_DIR", path(QStringLiteral("config")).toLocal8Bit());
        // The catalogue is read from device.dat in the test binaries' folder. The chip record
        // found there gives the capacity the buffer is sized to.
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
        const ChipLookup lookup = resolveChip(m_catalogue, QStringLiteral("HCS301"));
        ASSERT_NE(lookup.chip, nullptr) << lookup.error.toStdString();
        m_chip = lookup.chip;
        m_settings = std::make_unique<SettingsStore>(path(QStringLiteral("Setting.ini")));
        ASSERT_EQ(m_buffer.resetBuffer(m_chip->capacity), BufferError::None);
        m_page = std::make_unique<CHopDlg>(m_buffer, *m_settings);

        SessionOptions options;
        options.simulate = true;
        options.simSpeed = 0;
        QString error;
        // The session is opened on the buffer model's data buffer, so what the page builds there
        // is what the engine writes.
        ASSERT_TRUE(m_session.open(options, m_catalogue, m_chip, m_buffer.dataBuffer(), nullptr, &error))
            << error.toStdString();
        OperationEngine& engine = m_session.engine();
        engine.setCurrentChip(m_chip);
        engine.setBufferModel(&m_buffer);
        // Both hooks go through m_page at the moment they are called. A test that replaces m_page
        // therefore has the engine reach the new page.
        engine.setEncoderWriteStartingHook([this](QString* reason) { return m_page->reserveSerial(reason); });
        engine.setEncoderWrittenHook([this] { m_page->partWritten(); });
        m_session.connection().start(false);
        // A write needs the connection to the simulated programmer, so setup waits until it
        // reports connected.
        ASSERT_TRUE(waitUntil([this] { return m_session.connection().connected(); }));
    }
    void TearDown() override
    {
        // Stops the session before the fixture's members, which it uses, are destroyed.
        m_session.shutdown();
        qunsetenv("KQ3857V_CONFIG_DIR");
    }

    /// Writes the buffer to the chip; the final status code.
    quint32 write()
    {
        // Stays 0 if operationCompleted is not emitted before the engine is idle.
        quint32 code = 0;
        QObject context;
        // context ends this connection when write() returns, so later writes cannot reach the
        // local code variable.
        QObject::connect(&m_session.engine(), &OperationEngine::operationCompleted, &context,
                         [&code](quint32 c) { code = c; });
        EXPECT_TRUE(m_session.engine().write());
        // engine().write() only starts the operation; this waits until the engine is no longer
        // busy.
        EXPECT_TRUE(waitUntil([this] { return !m_session.engine().busy(); }));
        return code;
    }

    ChipCatalogue m_catalogue;
    const ChipRecord* m_chip = nullptr;
    BufferModel m_buffer;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<CHopDlg> m_page;
    Session m_session; // last: shut down before the buffer and the page
};

TEST_F(EncoderWriteTest, AWrittenPartAdvancesTheSerialShownStoredAndBuiltBeforeItsResult)
{
    m_page->configureEncoderPage(QStringLiteral("HCS301"));
    // The serial is typed in lower case and the advance switch is turned on.
    m_page->keygenTypeList()->setCurrentIndex(1); // Normal: the key follows the serial
    m_page->manuCodeEdit()->setText(QStringLiteral("0123456789ABCDEF"));
    m_page->serialEdit()->setText(QStringLiteral("000000ff"));
    m_page->autoIncreaseBox()->click();
    // The image the part should receive, taken before the write.
    const QByteArray firstImage = imageBytes(buildEncoderImage(QStringLiteral("HCS301"), m_page->params()));

    // What the owner sees when the part's result is shown.
    QString shownSerial, storedSerial;
    bool bufferHeldNextImage = false;
    QObject context;
    // Captures the page, the file and the buffer at the moment the result is shown. This shows
    // that the advance, the store and the rebuild have all happened by then.
    QObject::connect(&m_session.engine(), &OperationEngine::statusShown, &context, [&] {
        shownSerial = m_page->serialEdit()->text();
        storedSerial = m_settings->read(QStringLiteral("HOPPING_CODE_HCS301"), QStringLiteral("SERIAL_NUM"));
        bufferHeldNextImage =
            m_buffer.read(0, 24) == imageBytes(buildEncoderImage(QStringLiteral("HCS301"), m_page->params()));
    });
    quint64 announced = 0;
    // Records where the last announced change ends. A value of at least 24 means the whole new
    // image was announced.
    QObject::connect(&m_buffer, &BufferModel::changed, &context,
                     [&announced](quint64 offset, quint64 length) { announced = offset + length; });

    const quint32 code = write();
    // Only the low byte of the final code is compared; 0x88 is the value these tests expect after
    // a written part.
    EXPECT_EQ(code & 0xFFu, 0x88u) << std::hex << code;
    // 000000ff plus one, shown as eight upper-case digits.
    EXPECT_EQ(shownSerial, QStringLiteral("00000100"));
    EXPECT_EQ(storedSerial, QStringLiteral("00000100"));
    EXPECT_TRUE(bufferHeldNextImage);
    EXPECT_GE(announced, 24u) << "the editor hears of the new image";
    ASSERT_NE(m_session.simulator(), nullptr);
    // The simulated chip holds the image built before the advance.
    EXPECT_EQ(m_session.simulator()->memory().left(24).toHex(), firstImage.toHex())
        << "the part got the old serial";
    EXPECT_NE(m_buffer.read(0, 8), firstImage.left(8)) << "a new crypt key for the new serial";

    // Without the switch the serial stays.
    m_page->autoIncreaseBox()->click();
    // With the switch off, the written part leaves the serial as it was.
    write();
    EXPECT_EQ(m_page->serialEdit()->text(), QStringLiteral("00000100"));
}

TEST_F(EncoderWriteTest, APartGetsTheSerialTheSettingsHoldWhenAnotherProgramMovedItOn)
{
    m_page->configureEncoderPage(QStringLiteral("HCS301"));
    m_page->serialEdit()->setText(QStringLiteral("00000010"));
    m_page->autoIncreaseBox()->click();
    ASSERT_EQ(write() & 0xFFu, 0x88u);
    // One completed write moved 00000010 on to 00000011.
    EXPECT_EQ(m_page->serialEdit()->text(), QStringLiteral("00000011"));

    // The command line (another store on the same file) programs three parts meanwhile.
    const SettingsStore other(m_settings->filePath());
    ASSERT_TRUE(other.write(QStringLiteral("HOPPING_CODE_HCS301"), QStringLiteral("SERIAL_NUM"),
                            QStringLiteral("00000014")));

    // The expected image takes the page's parameters with the serial from the file. The part must
    // receive the serial the settings hold when the write starts.
    EncoderParams expected = m_page->params();
    expected.serial = QStringLiteral("00000014");
    ASSERT_EQ(write() & 0xFFu, 0x88u);
    ASSERT_NE(m_session.simulator(), nullptr);
    EXPECT_EQ(m_session.simulator()->memory().left(24).toHex(),
              imageBytes(buildEncoderImage(QStringLiteral("HCS301"), expected)).toHex())
        << "the part got the serial the settings held, not the one the page showed";
    // After writing 00000014, the page shows and stores the next serial, 00000015.
    EXPECT_EQ(m_page->serialEdit()->text(), QStringLiteral("00000015"));
    EXPECT_EQ(m_settings->read(QStringLiteral("HOPPING_CODE_HCS301"), QStringLiteral("SERIAL_NUM")),
              QStringLiteral("00000015"));
}

TEST_F(EncoderWriteTest, APartWhoseSerialCannotBeStoredIsNotWritten)
{
    m_page->configureEncoderPage(QStringLiteral("HCS301"));
    m_page->serialEdit()->setText(QStringLiteral("00000020"));
    m_page->autoIncreaseBox()->click();
    ASSERT_NE(m_session.simulator(), nullptr);
    // The chip's first 24 bytes before any write, compared again after each refused attempt.
    const QByteArray blank = m_session.simulator()->memory().left(24);

    // The settings file can no longer be written: its folder is now a file.
    writeFile(QStringLiteral("gone"), "not a folder");
    SettingsStore unwritable(path(QStringLiteral("gone/Setting.ini")));
    // The new page's store sits under a file, so nothing it tries to store can be written. The
    // hooks reach this page through m_page.
    m_page = std::make_unique<CHopDlg>(m_buffer, unwritable);
    m_page->configureEncoderPage(QStringLiteral("HCS301"));
    m_page->serialEdit()->setText(QStringLiteral("00000020"));
    // These edits cannot reach the file, but the page keeps showing them.
    m_page->autoIncreaseBox()->click();

    QString shown;
    QObject context;
    QObject::connect(&m_session.engine(), &OperationEngine::statusShown, &context,
                     [&shown](quint32, const QString& text) { shown = text; });
    // A second attempt must be refused the same way as the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const quint32 code = write();
        // The test takes 0x90 in the low byte as a failed write.
        EXPECT_EQ(code & 0xFFu, 0x90u) << "a failed write, attempt " << attempt << ": " << std::hex << code;
        EXPECT_TRUE(shown.contains(QLatin1String("could not be reserved"))) << shown.toStdString();
        // The chip is unchanged, so the write stopped before any byte was programmed.
        EXPECT_EQ(m_session.simulator()->memory().left(24), blank) << "nothing was programmed";
        // No serial was consumed by either attempt.
        EXPECT_EQ(m_page->serialEdit()->text(), QStringLiteral("00000020"));
    }
    m_page.reset(); // before the store it refers to
}

} // namespace
} // namespace kq
