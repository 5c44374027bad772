#include <QApplication>
#include <QIcon>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kq/icons/app.svg")));
    QLabel placeholder(QStringLiteral("KQ3857V"));
    placeholder.show();
    return app.exec();
}
