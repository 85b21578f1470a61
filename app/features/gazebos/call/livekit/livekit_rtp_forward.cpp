/*
 * Pulls each buffer from an appsink on its streaming thread and pushes it to the current appsrc.
 * forwardFrom() installs the pulling callback, while setTarget() swaps the destination under the
 * mutex the callback holds during a push, so a replaced appsrc gets nothing more once setTarget()
 * returns.
 */
#include "features/gazebos/call/livekit/livekit_rtp_forward.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace velmorix::media {

RtpForward::~RtpForward() {
    setTarget(nullptr);
}

void RtpForward::setTarget(GstElement *appsrc) {
    const std::lock_guard lock(m_mutex);
    if (m_appsrc)
        gst_object_unref(m_appsrc);
    m_appsrc = appsrc ? GST_ELEMENT(gst_object_ref(appsrc)) : nullptr;
}

void RtpForward::forwardFrom(GstElement *appsink) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        auto *forward = static_cast<RtpForward *>(data);
        {
            const std::lock_guard lock(forward->m_mutex);
            // The push takes over the reference it is given, so the buffer gets one besides the
            // sample's.
            if (forward->m_appsrc)
                gst_app_src_push_buffer(GST_APP_SRC(forward->m_appsrc),
                                        gst_buffer_ref(gst_sample_get_buffer(sample)));
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
}

} // namespace velmorix::media
