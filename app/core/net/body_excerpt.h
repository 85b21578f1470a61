#pragma once

#include <QByteArray>
#include <QString>

namespace velmorix {

// The body of an error answer for a failure's detail: UTF-8 text trimmed,
// "<empty>" when nothing is left, cut to its first 300 UTF-16 units plus "…"
// when longer, and "<N bytes>" when it is not valid UTF-8.
[[nodiscard]] QString bodyExcerpt(const QByteArray &body);

} // namespace velmorix
