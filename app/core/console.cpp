/*
 * Writes the line to stderr as UTF-8 and flushes it immediately.
 */
#include "console.h"

#include <cstdio>

namespace velmorix {

void consoleLine(const QString &line) {
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

} // namespace velmorix
