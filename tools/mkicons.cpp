// Renders the application icon (an SVG) as PNG files of the sizes the desktop's icon theme wants
// beside the scalable one:
//   mkicons ICON.svg SIZE OUT.png [SIZE OUT.png ...]
// It reads the SVG through Qt's image plugin for SVG (libqt6svg6), the one the window program
// draws its icons with.

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

#include <cstdio>

namespace {

int fail(const QString& text)
{
    std::fprintf(stderr, "mkicons: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3 || args.size() % 2 == 0)
        return fail(QStringLiteral("usage: mkicons ICON.svg SIZE OUT.png [SIZE OUT.png ...]"));

    for (qsizetype i = 1; i < args.size(); i += 2) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size < 16 || size > 1024)
            return fail(QStringLiteral("bad size \"%1\" (16 to 1024)").arg(args.at(i)));
        QImageReader reader(args.first(), "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            return fail(
                QStringLiteral("cannot render %1: %2 (is Qt's SVG image plugin, libqt6svg6, installed?)")
                    .arg(args.first(), reader.errorString()));
        QSaveFile out(args.at(i + 1));
        if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit())
            return fail(QStringLiteral("cannot write %1: %2").arg(args.at(i + 1), out.errorString()));
    }
    return 0;
}
