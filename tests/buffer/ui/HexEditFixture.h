/*
 * Shows a hex editor offscreen over a fresh BufferModel, with its language texts and settings file
 * in a temporary folder that each test owns. SetUp creates the texts and the store from that
 * folder before the editor, which is given the model, store and texts. TearDown destroys the
 * editor first and then empties the clipboard. The helpers turn a unit into a viewport point from
 * the editor's layout and scroll state and send clicks and keys there, and withModal hands a
 * dialog that a step opens to a handler.
 */
#pragma once

#include "buffer/BufferModel.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kq::test {

// Builds a QByteArray from ints, one byte each, for comparing against buffer reads.
inline QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

/// An editor over a fresh buffer, with its own settings folder, shown offscreen.
class HexEditFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_texts = std::make_unique<CMultiLanguage>(m_dir.path());
        m_store = std::make_unique<SettingsStore>(m_dir.path() + QStringLiteral("/Setting.ini"));
        m_editor = std::make_unique<CHexEditCtrl>(m_model, *m_store, *m_texts);
        m_editor->resize(900, 20 * m_editor->fontMetrics().height() + 40);
        m_editor->show();
        m_editor->activateWindow();
        m_editor->setFocus();
        // Lets the show and focus requests take effect before any test step sends input.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        m_editor.reset();
        // The clipboard is shared by every test, so anything a test copied is cleared here.
        QApplication::clipboard()->clear();
    }

    /// A buffer of size bytes holding 0, 1, 2, ... (mod 256) unless filled with 0xFF.
    void makeBuffer(quint64 size, bool counting = false)
    {
        ASSERT_EQ(m_model.resetBuffer(size), BufferError::None);
        if (counting) {
            QByteArray b(qsizetype(size), Qt::Uninitialized);
            for (qsizetype i = 0; i < b.size(); ++i)
                b[i] = char(i);
            m_model.write(0, b);
            // Clearing the undo stack keeps the counting write from being an edit, so tests that
            // count undo entries start from 0.
            m_editor->undoStack().clear();
        }
    }
    QByteArray bytes(quint64 offset, quint64 length) const { return m_model.read(offset, length); }

    /// The viewport point of a unit's digit (or of its text-pane cell).
    QPoint pointOf(quint64 unit, int nibble = 0, bool ascii = false) const
    {
        const HexLayout& l = m_editor->layout();
        const int column = l.columnOfUnit(unit);
        // x starts at the cell's left edge, moves right by nibble cells for a later digit, moves
        // back by the horizontal scroll counted in cells, and adds half a cell to land in the
        // cell's middle.
        const int x = (ascii ? l.asciiX(column) : l.unitX(column) + nibble * l.cellWidth()) -
                      m_editor->hScroll() * l.cellWidth() + l.cellWidth() / 2;
        // The row is the unit's layout row minus the top shown row, which is topUnit divided by
        // columns. With 16 columns and topUnit 32, a unit on row 2 lands on viewport row 0.
        const qint64 row = qint64(l.rowOfUnit(unit)) - qint64(m_editor->topUnit() / quint64(l.columns()));
        return QPoint(x, int(row * l.cellHeight() + l.cellHeight() / 2));
    }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(m_editor.get(), k, mods);
    }
    void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(m_editor.get(), c.toLatin1());
    }
    /// Puts the caret on a unit with a click.
    void clickUnit(quint64 unit, bool ascii = false)
    {
        QTest::mouseClick(m_editor->viewport(), Qt::LeftButton, Qt::NoModifier, pointOf(unit, 0, ascii));
    }

    /// Runs action while a modal dialog is open: handle sees the dialog first.
    static void withModal(const std::function<void()>& open, const std::function<void(QWidget*)>& handle)
    {
        bool seen = false;
        // The zero-delay timer only fires once an event loop runs, here the modal loop that open()
        // starts. handle must close the dialog so that open() can return.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            seen = dialog != nullptr;
            if (dialog)
                handle(dialog);
        });
        open();
        EXPECT_TRUE(seen) << "no dialog opened";
    }

    // Declared first, so it is built before the texts and store that use its path and removed
    // after them.
    QTemporaryDir m_dir;
    std::unique_ptr<CMultiLanguage> m_texts;
    std::unique_ptr<SettingsStore> m_store;
    BufferModel m_model;
    std::unique_ptr<CHexEditCtrl> m_editor;
};

} // namespace kq::test
