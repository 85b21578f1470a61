#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace velmorix {

// The MIME type of a file name: our own table first (so that the types the
// upload store blocks, the media the picker offers and the videos the player
// knows get exactly the names we compare), then the system's database by
// extension, else "application/octet-stream".
[[nodiscard]] QString mimeTypeOf(const QString &fileName);

// The pixel size of a picture: from its header when it names one, else by
// decoding the first frame under Qt's allocation limit. None for other
// types, unreadable files and undecodable data.
[[nodiscard]] std::optional<QSize>
pickedImageDimensions(const QString &locator, const QString &mimeType,
                      const std::optional<QByteArray> &bytes = std::nullopt);

// The picker's media extensions, in order.
[[nodiscard]] const QStringList &mediaExtensions();
// Its picture extensions alone, in the same order.
[[nodiscard]] const QStringList &photoExtensions();

} // namespace velmorix
