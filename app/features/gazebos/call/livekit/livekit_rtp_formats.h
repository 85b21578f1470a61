#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

typedef struct _GstElement GstElement;

namespace velmorix::media {

// The payload types of the call's streams, the same on both ends of every
// connection: Opus, the redundant audio (RED, RFC 2198) that wraps it, and
// VP8.
inline constexpr int opusPayloadType = 111;
inline constexpr int redPayloadType = 63;
inline constexpr int vp8PayloadType = 96;

// RTP caps of one format; with a non-zero `ssrc` the offer announces the
// stream by it.
[[nodiscard]] QByteArray opusRtpCaps(quint32 ssrc = 0);
[[nodiscard]] QByteArray vp8RtpCaps(quint32 ssrc = 0);

// The header extensions a simulcast track's packets carry, by their ids in
// its media section: the section (mid) and the layer (RTP stream id).
inline constexpr int midExtensionId = 1;
inline constexpr int ridExtensionId = 2;
inline constexpr const char *midExtensionUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr const char *ridExtensionUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";

// VP8 caps of one media section sent as several layers: the offer carries
// the section's `mid`, both extensions, an "a=rid:<id> send" per layer and
// "a=simulcast:send" listing them, largest first.
[[nodiscard]] QByteArray vp8SimulcastRtpCaps(const QString &mid, const QStringList &rids);

// Every audio section of an offer, and each one of an answer that took RED,
// lists RED before the Opus it carries: "a=rtpmap:63 red/48000/2" and
// "a=fmtp:63 111/111". webrtcbin lists only the format its pad receives,
// answers with only the first one offered, and writes RED's format line
// back as "111/111=1".
[[nodiscard]] QString withRedFormats(const QString &sdp, bool offer);

// RED for a webrtcbin: once RED is negotiated it wraps what it sends, here
// with the packet before in each (a single lost packet comes back from the
// next one), and received RED is unwrapped ahead of the jitter buffer, so a
// restored packet takes the lost one's place, sequence number and time.
void useRedundantAudio(GstElement *webrtc);
// Whether `element` is one of webrtcbin's RED encoders.
[[nodiscard]] bool isRedEncoder(GstElement *element);

} // namespace velmorix::media
