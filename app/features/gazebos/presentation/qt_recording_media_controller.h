#pragma once

#include "recording_media_controller.h"

#include <QBuffer>
#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

class QAudioOutput;
class QMediaPlayer;
class QNetworkAccessManager;

namespace velmorix {

// The recording player's media on Qt Multimedia. The signed address is
// fetched by our own network stack (its TLS checks, no redirects, a size
// limit) and the player reads the bytes from memory: the platform player
// neither trusts what we trust nor seeks reliably on a network stream.
class QtRecordingMediaController final : public RecordingMediaController {
    Q_OBJECT
public:
    static constexpr qint64 maxBytes = 512LL * 1024 * 1024;
    static constexpr std::chrono::seconds fetchLimit{60};
    static constexpr std::chrono::seconds loadLimit{15};
    static constexpr std::chrono::seconds seekLimit{3};

    QtRecordingMediaController(QUrl url, QNetworkAccessManager *network, QObject *parent = nullptr);
    ~QtRecordingMediaController() override;

    QCoro::Task<void> initialise() override;
    [[nodiscard]] std::chrono::milliseconds position() const override;
    [[nodiscard]] bool playing() const override;
    [[nodiscard]] std::optional<QString> errorDescription() const override;
    QCoro::Task<void> seekTo(std::chrono::milliseconds position) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;

private:
    struct Wait;
    class WaitAwaiter;

    QCoro::Task<QByteArray> fetch();
    // Until the download, the player's status or position moves, the limit
    // passes (false) or this controller closes. Waits never listen to the
    // reply or the player themselves: those can go before the wait ends.
    WaitAwaiter nextChange(std::chrono::milliseconds limit);
    void wakeWaits();
    void wakeWaitsLater();

    QUrl m_url;
    QPointer<QNetworkAccessManager> m_network;
    std::unique_ptr<QMediaPlayer> m_player;
    QAudioOutput *m_output = nullptr;
    QBuffer m_buffer;
    std::vector<std::shared_ptr<Wait>> m_waits;
    bool m_closing = false;
};

// Makes the controllers above over one network manager.
[[nodiscard]] RecordingMediaFactory qtRecordingMediaFactory(QNetworkAccessManager *network);

} // namespace velmorix
