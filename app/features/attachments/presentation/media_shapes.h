#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

// The measured pixel sizes of attachments, for the whole process, so that a
// picture measured once keeps its true aspect without decoding again.
// Ordered by last use, oldest first; bounded.
class MediaShapes final {
public:
    static constexpr int capacity = 256;

    // A hit becomes the most recently used.
    [[nodiscard]] static std::optional<QSizeF> of(const QString &attachmentId);
    static void remember(const QString &attachmentId, QSizeF size);
    [[nodiscard]] static int size();

    MediaShapes() = delete;
};

// Measures one picture off the UI thread; on success remembers its size in
// MediaShapes and calls `done`. A decoding failure only stops it. Results
// that arrive after `context` died still update MediaShapes.
class MediaMeasurement final : public QObject {
    Q_OBJECT
public:
    MediaMeasurement(QString attachmentId, QByteArray bytes, std::function<void()> done,
                     QObject *context);

    [[nodiscard]] bool isDone() const { return m_finished; }
    // Idempotent; the callback no longer runs.
    void stop();

private:
    QString m_attachmentId;
    std::function<void()> m_done;
    bool m_finished = false;
};

} // namespace velmorix
