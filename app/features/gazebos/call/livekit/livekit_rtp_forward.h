#pragma once

#include <mutex>

typedef struct _GstElement GstElement;

namespace velmorix::media {

// Hands each packet a local track's pipeline produces (at its appsink) to the
// session's appsrc of the moment, or drops it while there is none. The sink's
// streaming thread and the session's thread meet here, hence the lock.
class RtpForward {
public:
    RtpForward() = default;
    ~RtpForward();
    RtpForward(const RtpForward &) = delete;
    RtpForward &operator=(const RtpForward &) = delete;

    // Pulls from `appsink` from now on; this forward must outlive the sink's
    // pipeline running.
    void forwardFrom(GstElement *appsink);
    // Where the packets go (an appsrc of the session), or nowhere.
    void setTarget(GstElement *appsrc);

private:
    std::mutex m_mutex;
    GstElement *m_appsrc = nullptr;
};

} // namespace velmorix::media
