#pragma once

#include "core/instant.h"
#include "features/gazebos/domain/gazebo_records.h"
#include "recording_media_controller.h"
#include "recording_player_rules.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>

namespace velmorix {

// Plays one recorded session: creates the media controller on first use from
// a fresh URL, stops at the end of speech, and after a media error replaces
// the controller at the same position, at most three times a minute.
class GazeboRecordingPlayerState : public QObject {
    Q_OBJECT
public:
    using ResolveUrl = std::function<QCoro::Task<QUrl>()>;
    static constexpr int maxRecoveries = 3;
    static constexpr std::chrono::seconds recoveryWindow{60};

    GazeboRecordingPlayerState(ResolveUrl resolveUrl, RecordingMediaFactory factory,
                               Clock clock = systemClock(), QObject *parent = nullptr);
    ~GazeboRecordingPlayerState() override;

    void setExperience(GazeboRecordingExperience experience);
    [[nodiscard]] const GazeboRecordingExperience &experience() const { return m_experience; }

    [[nodiscard]] std::int64_t speechEnd() const { return m_speechEnd; }
    [[nodiscard]] bool available() const;
    [[nodiscard]] bool preparing() const { return m_preparing; }
    [[nodiscard]] bool playing() const { return m_controller && m_controller->playing(); }
    [[nodiscard]] bool mediaError() const { return m_mediaError; }
    // What the failure line says: loading failed, or there is nothing to
    // play the sound on.
    [[nodiscard]] QString mediaErrorText() const;
    // The controller's position, never past the end of speech.
    [[nodiscard]] std::int64_t position() const;
    [[nodiscard]] const std::vector<RecordingLane> &lanes() const { return m_lanes; }
    // The transcript row playing now, or -1.
    [[nodiscard]] int activeRow() const;
    [[nodiscard]] RecordingMediaController *controller() const { return m_controller.get(); }

    void toggle();
    void seek(std::int64_t ms);
    void dispose();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<RecordingMediaController *> obtainController();
    static QCoro::Task<void> runToggle(QPointer<GazeboRecordingPlayerState> self);
    static QCoro::Task<void> runSeek(QPointer<GazeboRecordingPlayerState> self, std::int64_t ms);
    static QCoro::Task<void> startPlaying(QPointer<GazeboRecordingPlayerState> self,
                                         RecordingMediaController *controller);
    static QCoro::Task<void> recover(QPointer<GazeboRecordingPlayerState> self);
    static QCoro::Task<void> pauseAtEnd(QPointer<GazeboRecordingPlayerState> self);
    void mediaChanged();
    void attach();

    ResolveUrl m_resolveUrl;
    RecordingMediaFactory m_factory;
    Clock m_clock;
    GazeboRecordingExperience m_experience;
    std::int64_t m_speechEnd = 0;
    std::vector<RecordingLane> m_lanes;
    std::vector<std::int64_t> m_rowStarts;
    std::vector<std::int64_t> m_rowEnds;
    std::vector<int> m_rowIndex;
    std::unique_ptr<RecordingMediaController> m_controller;
    bool m_preparing = false;
    bool m_recovering = false;
    bool m_pausingAtEnd = false;
    bool m_mediaError = false;
    bool m_noSoundOutput = false;
    bool m_disposed = false;
    std::deque<Instant> m_recoveries;
};

} // namespace velmorix
