#pragma once

#include <QString>

namespace velmorix {

// A file name that is valid and harmless on every desktop file system: the
// last path component, without reserved or shell characters, leading dots or
// device names, at most 120 UTF-16 units (the end kept, so the extension
// survives; a surrogate pair is never split). "attachment" when nothing is
// left.
[[nodiscard]] QString safeFileName(const QString &name);

} // namespace velmorix
