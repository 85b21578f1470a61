#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmorix {

// The picture format by its signature: "image/png", "image/jpeg",
// "image/webp", or none.
[[nodiscard]] std::optional<QString> pictureTypeOf(const QByteArray &bytes);

// The name a saved copy of a viewed picture gets: its extension follows the
// real format. Without `fileName` the title names it.
[[nodiscard]] QString savedPictureName(const QByteArray &bytes, const QString &title,
                                       const std::optional<QString> &fileName);

} // namespace velmorix
