#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kq::test {

/// Writes bytes to the file at path, replacing it; false when it cannot be opened or not every
/// byte went in.
bool writeFile(const QString& path, const QByteArray& bytes);
/// The bytes of the file at path; empty when it cannot be read.
QByteArray readFile(const QString& path);

/// A test with a temporary folder of its own for the files it writes and reads.
class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;

    /// The path of name in the test's folder.
    QString path(const QString& name) const;
    /// Writes name in the test's folder; a failed write fails the test.
    void writeFile(const QString& name, const QByteArray& bytes) const;
    /// The bytes of name in the test's folder; empty when it does not exist.
    QByteArray readFile(const QString& name) const;
    bool exists(const QString& name) const;

    QTemporaryDir m_dir;
};

} // namespace kq::test
