// The Checksums dialog (offscreen): the range it works on, its controls and texts, and the worker
// that takes a large range off the window's thread.

#include "buffer/BufferModel.h"
#include "buffer/ImageDigest.h"
#include "buffer/ui/CChecksumDlg.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/EventWait.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
namespace {

// Each test gets the built-in texts with English selected, and a model filled with seeded random
// bytes whose copy gives the expected digest text.
class ChecksumDialogTest : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // The language store is rooted in the test's temporary folder.
        m_texts = std::make_unique<CMultiLanguage>(path(QString()));
        m_texts->installBuiltInLanguages();
        ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("English"), false));
    }

    // Resets the model to size and writes the same random bytes that m_bytes keeps, so expected()
    // digests exactly what the dialog reads.
    void fill(quint64 size, std::uint32_t seed)
    {
        ASSERT_EQ(m_model.resetBuffer(size), BufferError::None);
        m_bytes = test::randomBytes(int(size), seed);
        ASSERT_EQ(m_model.write(0, m_bytes), BufferError::None);
    }

    // mid clamps to the array, so the result is the digest text of the bytes from start for
    // length, in the "sum32/crc32/sha256" layout of ImageDigest::text.
    QString expected(qsizetype start, qsizetype length) const
    {
        const QByteArray part = m_bytes.mid(start, length);
        return digestBytes(reinterpret_cast<const std::uint8_t*>(part.constData()), std::size_t(part.size()))
            ->text();
    }

    // Returns the first child of type W whose control id is id, or nullptr; callers that
    // dereference the result at once rely on the control being there.
    template <class W> static W* control(const QWidget& dialog, int id)
    {
        for (W* w : dialog.findChildren<W*>())
            if (controlId(w) == id)
                return w;
        return nullptr;
    }

    // Rebuilds the digest text from the three fields in the same layout as expected(), so one
    // comparison checks all three values.
    static QString shown(const CChecksumDlg& d)
    {
        auto value = [&d](int id) { return control<QLineEdit>(d, id)->text(); };
        return QStringLiteral("sum32: %1\ncrc32: %2\nsha256: %3")
            .arg(value(CChecksumDlg::IdSum), value(CChecksumDlg::IdCrc), value(CChecksumDlg::IdSha));
    }

    std::unique_ptr<CMultiLanguage> m_texts;
    BufferModel m_model;
    QByteArray m_bytes;
};

TEST_F(ChecksumDialogTest, ShowsTheSelectionOrTheWholeBufferAndCopiesThem)
{
    fill(4096, 1);
    // A selection starting at 0x10 and 0x20 bytes long covers 0x10 to 0x2F, the range the label
    // shows.
    CChecksumDlg dialog(m_model, 0x10, 0x20, *m_texts);
    auto* whole = control<QRadioButton>(dialog, CChecksumDlg::IdWhole);
    auto* selection = control<QRadioButton>(dialog, CChecksumDlg::IdSelection);
    ASSERT_TRUE(whole && selection);
    // A small range is worked out at once, and a selection is what the user most likely meant.
    EXPECT_TRUE(selection->isChecked());
    EXPECT_FALSE(dialog.isComputing());
    EXPECT_EQ(shown(dialog), expected(0x10, 0x20));
    EXPECT_EQ(control<QLabel>(dialog, CChecksumDlg::IdRange)->text(), QStringLiteral("00000010-0000002F"));

    // Picking the whole buffer recomputes over the 4096 bytes, and Copy puts that same text on the
    // clipboard.
    whole->setChecked(true);
    EXPECT_EQ(shown(dialog), expected(0, 4096));
    control<QPushButton>(dialog, CChecksumDlg::IdCopy)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), expected(0, 4096));

    // No selection: the whole buffer, and the choice of a selection is not offered.
    CChecksumDlg noSelection(m_model, 0x40, 0, *m_texts);
    // A selection length of zero leaves only the whole buffer, so its button is checked and the
    // selection button is disabled.
    EXPECT_TRUE(control<QRadioButton>(noSelection, CChecksumDlg::IdWhole)->isChecked());
    EXPECT_FALSE(control<QRadioButton>(noSelection, CChecksumDlg::IdSelection)->isEnabled());
    EXPECT_EQ(shown(noSelection), expected(0, 4096));
}

TEST_F(ChecksumDialogTest, EveryControlHasItsNumberNameAndTranslatedText)
{
    fill(16, 2);
    CChecksumDlg english(m_model, 0, 0, *m_texts);
    // The dialog itself carries control id 160.
    EXPECT_EQ(controlId(&english), 160);
    EXPECT_EQ(english.windowTitle(), QStringLiteral("Checksums"));
    EXPECT_EQ(control<QLineEdit>(english, CChecksumDlg::IdCrc)->accessibleName(), QStringLiteral("CRC-32:"));
    // Every radio button, field, push button and label needs a positive control id and an object
    // name; all but labels also need an accessible name.
    for (QWidget* w : english.findChildren<QWidget*>()) {
        if (!qobject_cast<QRadioButton*>(w) && !qobject_cast<QLineEdit*>(w) &&
            !qobject_cast<QPushButton*>(w) && !qobject_cast<QLabel*>(w))
            continue;
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_GT(controlId(w), 0) << w->objectName().toStdString();
        EXPECT_FALSE(w->objectName().isEmpty());
        if (!qobject_cast<QLabel*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }

    // Switching the language affects only dialogs built afterwards, so a new dialog is built to
    // read the Chinese texts.
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("简体中文"), false));
    CChecksumDlg chinese(m_model, 0, 0, *m_texts);
    EXPECT_EQ(chinese.windowTitle(), QStringLiteral("校验和"));
    EXPECT_EQ(control<QPushButton>(chinese, CChecksumDlg::IdCopy)->text(), QStringLiteral("复制"));
    EXPECT_EQ(control<QLineEdit>(chinese, CChecksumDlg::IdSha)->accessibleName(),
              QStringLiteral("SHA-256 摘要:"));
}

TEST_F(ChecksumDialogTest, ALargeBufferIsWorkedThroughOffTheWindowsThread)
{
    // 8 MiB is enough to make the constructor hand the work to a worker rather than compute before
    // returning.
    fill(8 << 20, 3);
    auto dialog = std::make_unique<CChecksumDlg>(m_model, 0, 0, *m_texts);
    // Back from the constructor at once, with the work still going on and no edit allowed.
    ASSERT_TRUE(dialog->isComputing());
    // While the worker runs the model is busy, so the buffer cannot be edited, and the range
    // choice and Copy stay disabled.
    EXPECT_TRUE(m_model.isBusy());
    EXPECT_FALSE(control<QRadioButton>(*dialog, CChecksumDlg::IdWhole)->isEnabled());
    EXPECT_TRUE(control<QLabel>(*dialog, CChecksumDlg::IdComputing)->isVisibleTo(dialog.get()));
    EXPECT_FALSE(control<QPushButton>(*dialog, CChecksumDlg::IdCopy)->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->isComputing(); }));
    EXPECT_FALSE(m_model.isBusy());
    EXPECT_EQ(shown(*dialog), expected(0, 8 << 20));
    EXPECT_FALSE(control<QLabel>(*dialog, CChecksumDlg::IdComputing)->isVisibleTo(dialog.get()));

    // Closed while it works: the worker stops and the buffer can be edited again.
    dialog = std::make_unique<CChecksumDlg>(m_model, 0, 0, *m_texts);
    ASSERT_TRUE(dialog->isComputing());
    // Destroying the dialog mid-work must leave the model no longer busy by the time the
    // destructor returns.
    dialog.reset();
    EXPECT_FALSE(m_model.isBusy());

    // A buffer something else holds busy (a save) stays busy after the dialog.
    m_model.setBusy(true);
    // The model was busy before the dialog opened, so the dialog must leave that state as it found
    // it when its own work ends.
    dialog = std::make_unique<CChecksumDlg>(m_model, 0, 0, *m_texts);
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->isComputing(); }));
    EXPECT_TRUE(m_model.isBusy());
    m_model.setBusy(false);
}

} // namespace
} // namespace kq
