#pragma once

#include <QJSEngine>
#include <QObject>

namespace velmorix {

// Marks an object that C++ owns and QML may reach as C++'s for good. A
// Q_INVOKABLE (or a QJSValue) that hands QML a QObject without a parent gives
// it to the script collector, which deletes it once no script holds it, while
// its C++ owner still does: the next use or the owner's own delete crashes.
// Owners mark what they make before anything can hand it out.
template<typename T> T *keptByCpp(T *object) {
    if (object)
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace velmorix
