/*
 * Collects the size wanted for each track and sends only what changed, once the sizes have stopped
 * changing. shown() and forgetSent() alter the map and restart one shared timer, whose flush()
 * compares wanted with sent.
 */
#include "features/gazebos/call/livekit/livekit_track_settings.h"

#include <livekit_signal.pb.h>

namespace velmorix::media {

ShownSizeReports::ShownSizeReports(Send send, std::chrono::milliseconds settle, QObject *parent)
    : QObject(parent)
    , m_send(std::move(send)) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(settle);
    connect(&m_settle, &QTimer::timeout, this, &ShownSizeReports::flush);
}

void ShownSizeReports::shown(const QString &sid, QSize size) {
    m_tracks[sid].wanted = size.isEmpty() ? QSize(0, 0) : size;
    // Restarts a running timer, so a change to one track also delays the others.
    m_settle.start();
}

void ShownSizeReports::forgetSent() {
    for (auto &[sid, track] : m_tracks)
        track.sent.reset();
    if (!m_tracks.empty())
        m_settle.start();
}

void ShownSizeReports::flush() {
    for (auto &[sid, track] : m_tracks) {
        // An unset `sent` equals no size, so a track's first state is sent even if it is hidden.
        if (track.sent == track.wanted)
            continue;
        ::livekit::SignalRequest request;
        auto *settings = request.mutable_track_setting();
        settings->add_track_sids(sid.toStdString());
        settings->set_disabled(track.wanted.isEmpty());
        if (!track.wanted.isEmpty()) {
            settings->set_width(uint32_t(track.wanted.width()));
            settings->set_height(uint32_t(track.wanted.height()));
        }
        m_send(request);
        track.sent = track.wanted;
    }
}

} // namespace velmorix::media
