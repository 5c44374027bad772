/*
 * File helpers for tests. The free functions read and write whole files, and TempFolderTest
 * resolves names inside its own QTemporaryDir, so each test's files go away with the fixture.
 */
#include "support/TestFiles.h"

#include <QFile>

namespace kq::test {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write fails just as a failed open does.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TempFolderTest::SetUp()
{
    // Failing here stops the test before its body runs when no temporary folder could be made.
    ASSERT_TRUE(m_dir.isValid());
}

QString TempFolderTest::path(const QString& name) const
{
    return m_dir.filePath(name);
}

void TempFolderTest::writeFile(const QString& name, const QByteArray& bytes) const
{
    ASSERT_TRUE(test::writeFile(path(name), bytes)) << "cannot write " << name.toStdString();
}

QByteArray TempFolderTest::readFile(const QString& name) const
{
    return test::readFile(path(name));
}

bool TempFolderTest::exists(const QString& name) const
{
    return QFile::exists(path(name));
}

} // namespace kq::test
