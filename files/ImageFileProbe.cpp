/*
 * Sorts a path into a FileProblem before any offsets are chosen. stat rejects missing, folder and
 * non-regular paths without opening them, a plain open tells a permission refusal from other
 * failures, and the content or extension picks the format. A binary file keeps its stat size as
 * its length, while a record file is parsed whole into image and takes the image's length. Every
 * failure goes through refused, so its image stays empty and its length zero.
 */
#include "files/ImageFileProbe.h"

#include "files/IntelHex.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kq {
namespace {

ImageFileProbe refused(FileProblem problem, const QString& error)
{
    ImageFileProbe probe;
    probe.problem = problem;
    probe.error = error;
    return probe;
}

} // namespace

ImageFileProbe probeImageFile(const QString& path, const FileProgress& progress)
{
    const QString name = QFileInfo(path).fileName();
    // stat, not open: opening a FIFO for reading waits until some program writes to it.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return refused(FileProblem::Missing, QStringLiteral("%1: the file does not exist").arg(name));
    if (S_ISDIR(info.st_mode))
        return refused(FileProblem::Folder, QStringLiteral("%1: is a folder").arg(name));
    if (!S_ISREG(info.st_mode))
        return refused(FileProblem::NotRegular, QStringLiteral("%1: is not an ordinary file").arg(name));

    // Opened to learn whether it can be read; the reader opens it again when the offsets are known.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied at once, before the string formatting below can change it.
        const int why = errno;
        return refused(why == EACCES || why == EPERM ? FileProblem::NoPermission : FileProblem::Unreadable,
                       QStringLiteral("%1: cannot open the file: %2")
                           .arg(name, QString::fromLocal8Bit(std::strerror(why))));
    }
    ::close(fd);
    ImageFileProbe probe;
    probe.length = std::uint64_t(info.st_size);
    ImageFormat format = ImageFormat::Binary;
    QString error;
    if (!detectImageFormat(path, &format, &error))
        return refused(FileProblem::Unreadable, error);
    if (!isRecordFormat(format))
        return probe;

    probe.records = true;
    if (!readRecordImage(path, format, probe.image, &error, progress))
        return refused(FileProblem::Unreadable, error);
    // For records, the parsed image's length replaces the file size set above.
    probe.length = probe.image.length();
    return probe;
}

} // namespace kq
