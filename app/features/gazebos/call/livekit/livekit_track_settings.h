#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace livekit {
class SignalRequest;
} // namespace livekit

namespace velmorix::media {

// How long the shown sizes must hold still before the server hears of them:
// a window being resized would otherwise send a request per frame.
inline constexpr std::chrono::milliseconds shownSizeSettle{150};

// The sizes remote video is shown at, told to the server as track settings
// once they settle: the width and height, or disabled while hidden.
class ShownSizeReports final : public QObject {
public:
    using Send = std::function<void(const ::livekit::SignalRequest &)>;

    explicit ShownSizeReports(Send send, std::chrono::milliseconds settle = shownSizeSettle,
                              QObject *parent = nullptr);

    // The track `sid` is shown at `size`; empty: hidden.
    void shown(const QString &sid, QSize size);
    // A new connection knows none of what was sent: the next settle resends.
    void forgetSent();

private:
    struct Track {
        QSize wanted;
        std::optional<QSize> sent;
    };

    void flush();

    Send m_send;
    QTimer m_settle;
    std::map<QString, Track> m_tracks;
};

} // namespace velmorix::media
