#include "engine_setup.h"

#include <QQmlEngine>

using namespace Qt::StringLiterals;

namespace velmorix {

void configureQmlEngine(QQmlEngine &engine) {
    // Our QML modules are compiled into resources; Qt 6.4 does not look there
    // unless told.
    engine.addImportPath(u"qrc:/"_s);
}

} // namespace velmorix
