#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

namespace velmorix {

// Pictures are decoded on the thread pool, never on the UI thread, under
// Qt's image allocation limit (a bigger picture counts as undecodable).
// `done` runs on `context`'s thread with a null image on failure, and is
// dropped when `context` dies first.
void decodeImage(QByteArray bytes, QObject *context, std::function<void(QImage)> done);
// Only a regular file is read (no pipes or devices).
void decodeImageFile(QString path, QObject *context, std::function<void(QImage)> done);
// The pixel size alone, read from the header where the format allows.
void measureImage(QByteArray bytes, QObject *context, std::function<void(QSize)> done);

// Synchronous forms, for the pool's workers and for tests.
[[nodiscard]] QImage decodeImageNow(const QByteArray &bytes);
[[nodiscard]] QImage decodeImageFileNow(const QString &path);
[[nodiscard]] QSize measureImageNow(const QByteArray &bytes);

} // namespace velmorix
