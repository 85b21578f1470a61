/*
 * Gives attachment tests PNG bytes made in memory and a saver that, as its public fields tell it,
 * waits, fails or records what it was asked to save.
 */
#pragma once

#include "features/attachments/data/attachment_saver.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QTimer>

#include <QCoroTimer>

namespace velmorix::test {

// One plain colour, so a test can check any pixel of the shown picture against it.
inline QByteArray png(int width, int height, QColor colour = QColor(0x45, 0x8a, 0xd6)) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// Counts saves; fails as told.
class RecordingSaver final : public AttachmentSaver {
public:
    enum class Outcome { Ok, SaveFails, Unexpected };
    Outcome outcome = Outcome::Ok;
    std::optional<QString> answer;
    // Answers on a later turn of the event loop, as a real disk would.
    bool later = true;
    struct Saved {
        QString fileName;
        QByteArray bytes;
        QString mimeType;
    };
    QList<Saved> saved;

    QCoro::Task<std::optional<QString>> save(QByteArray bytes, QString fileName,
                                             std::optional<QRectF>, QString mimeType) override {
        // The timer lives in the coroutine's frame and so survives the suspension. The caller gets
        // control back first and can observe a save in progress.
        if (later) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(5);
            co_await timer;
        }
        // Both failures are thrown before the append, so `saved` counts successes only.
        if (outcome == Outcome::SaveFails)
            throw AttachmentSaveException(QStringLiteral("disk full"));
        if (outcome == Outcome::Unexpected)
            throw std::logic_error("unexpected");
        saved.append({fileName, bytes, mimeType});
        co_return answer;
    }
};

} // namespace velmorix::test
