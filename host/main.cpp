#include "bootstrap.h"
#include "velmorix_app.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"velmorix"_s);
    QGuiApplication::setApplicationDisplayName(u"Velmorix"_s);
    QGuiApplication::setDesktopFileName(u"velmorix"_s);

    const auto root = velmorix::bootstrap();
    if (!root)
        return 1;
    return QGuiApplication::exec();
}
