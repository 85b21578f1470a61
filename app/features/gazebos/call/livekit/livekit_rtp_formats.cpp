/*
 * Builds the caps text for Opus and VP8 over RTP and makes webrtcbin send and receive redundant
 * audio (RED), in which a packet also carries earlier audio. `withRedFormats` edits session
 * descriptions so that both sides agree on RED, while `useRedundantAudio` sets up the elements
 * inside webrtcbin that pack and unpack it. Both halves use the same payload type constants, and
 * they must keep doing so: a type named in the description but unknown to the elements would not
 * be decoded.
 */
#include "features/gazebos/call/livekit/livekit_rtp_formats.h"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <QRegularExpression>
#include <QStringList>

namespace velmorix::media {

namespace {
QByteArray withSsrc(QString caps, quint32 ssrc) {
    // Zero means that no SSRC is fixed, and the field is left out. With 1234 the text ends in
    // ",ssrc=(uint)1234".
    if (ssrc != 0)
        caps += QStringLiteral(",ssrc=(uint)%1").arg(ssrc);
    return caps.toUtf8();
}
} // namespace

QByteArray opusRtpCaps(quint32 ssrc) {
    // The channel count is marked as a string because a bare 2 in caps text would be read as an
    // integer and would not match.
    return withSsrc(QStringLiteral("application/x-rtp,media=audio,encoding-name=OPUS,"
                                   "clock-rate=48000,encoding-params=(string)2,payload=%1")
                        .arg(opusPayloadType),
                    ssrc);
}

QByteArray vp8RtpCaps(quint32 ssrc) {
    return withSsrc(QStringLiteral("application/x-rtp,media=video,encoding-name=VP8,"
                                   "clock-rate=90000,payload=%1")
                        .arg(vp8PayloadType),
                    ssrc);
}

QByteArray vp8SimulcastRtpCaps(const QString &mid, const QStringList &rids) {
    QString caps = QString::fromUtf8(vp8RtpCaps());
    // A mid is often a plain number such as "0", so it too needs the string mark to keep its type.
    caps += QStringLiteral(",a-mid=(string)%1,extmap-%2=(string)%3,extmap-%4=(string)%5")
                .arg(mid)
                .arg(midExtensionId)
                .arg(QLatin1String(midExtensionUri))
                .arg(ridExtensionId)
                .arg(QLatin1String(ridExtensionUri));
    for (const QString &rid : rids)
        caps += QStringLiteral(",rid-%1=(string)send").arg(rid);
    // The quotes are needed because a bare semicolon would end the structure in caps text. For the
    // rids q, h and f the value is "send q;h;f".
    caps += QStringLiteral(",a-simulcast=(string)\"send %1\"").arg(rids.join(u';'));
    return caps.toUtf8();
}

// Rewrites each audio section so that RED comes first and Opus second; other sections and session
// lines stay as they are. The text is split and joined with the same line ending, so the rest
// comes back unchanged.
QString withRedFormats(const QString &sdp, bool offer) {
    const QString red = QString::number(redPayloadType);
    const QString opus = QString::number(opusPayloadType);
    // The space at the end of each prefix keeps a shorter number from matching a longer one:
    // "a=rtpmap:11 " does not match a line for type 111.
    const QString redMap = QStringLiteral("a=rtpmap:%1 ").arg(red);
    const QString opusMap = QStringLiteral("a=rtpmap:%1 ").arg(opus);
    const QString redFormat = QStringLiteral("a=fmtp:%1 ").arg(red);
    const QString eol =
        sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = sdp.split(eol);
    // Completes the section from `start` to `end`; the index past it after.
    const auto complete = [&](qsizetype start, qsizetype end) {
        if (start < 0 || !lines[start].startsWith(QLatin1String("m=audio ")))
            return end;
        QStringList media = lines[start].split(u' ');
        // Formats follow the media, port and protocol fields; a number among
        // those three is no format, and is neither looked at nor moved.
        constexpr qsizetype firstFormat = 3;
        if (media.size() <= firstFormat)
            return end;
        QStringList formats = media.mid(firstFormat);
        media.resize(firstFormat);
        // An offer gains RED if it lists Opus or RED already. An answer may only name what was
        // offered, so it is completed only where RED is already listed.
        if ((!formats.contains(opus) && !formats.contains(red)) ||
            (!offer && !formats.contains(red)))
            return end;
        // What this section says of both formats is written anew where it
        // began (after the m= line when it said nothing).
        qsizetype at = -1;
        // After a removal the next line has moved into place `i`, so the index stays. Opus's own
        // fmtp line matches none of the prefixes and is kept.
        for (qsizetype i = start + 1; i < end;) {
            const QString &line = lines[i];
            if (line.startsWith(redMap) || line.startsWith(opusMap) || line.startsWith(redFormat)) {
                lines.removeAt(i);
                --end;
                if (at < 0)
                    at = i;
                continue;
            }
            ++i;
        }
        if (at < 0)
            at = start + 1;
        formats.removeAll(red);
        formats.removeAll(opus);
        // The order of formats states preference. If RED were 63 and Opus 111, the formats "111 0
        // 63" would become "63 111 0", and the fmtp line "63 111/111" would mean one main and one
        // redundant block, both Opus.
        media << red << opus << formats;
        lines[start] = media.join(u' ');
        const QStringList added{redMap + QStringLiteral("red/48000/2"),
                                redFormat + QStringLiteral("%1/%1").arg(opus),
                                opusMap + QStringLiteral("OPUS/48000/2")};
        for (qsizetype i = 0; i < added.size(); ++i)
            lines.insert(at + i, added[i]);
        // For a section that ended at 12 and lost two lines, this is 10 + 3 = 13, where the next
        // m= line now stands. The loop below carries on from there.
        return end + added.size();
    };
    // Minus one stands for the session lines before the first m= line, which `complete` leaves
    // alone.
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(QLatin1String("m="))) {
            i = complete(start, i);
            start = i;
        }
    qsizetype last = lines.size();
    // The description ends with an empty line: it stays last.
    while (last > 0 && lines[last - 1].isEmpty())
        --last;
    complete(start, last);
    return lines.join(eol);
}

bool isRedEncoder(GstElement *element) {
    GstElementFactory *factory = gst_element_get_factory(element);
    return factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtpredenc") == 0;
}

namespace {
// Called by rtpbin once per session that wants an extra receiving stage. rtpbin finds the pads by
// name, so they must carry the session number: "sink_0" and "src_0" for session 0. Null, when the
// decoder is not installed, means no such stage.
GstElement *redDecoder(GstElement *, guint session, gpointer) {
    GstElement *decoder = gst_element_factory_make("rtpreddec", nullptr);
    if (!decoder)
        return nullptr;
    g_object_set(decoder, "pt", redPayloadType, nullptr);
    GstElement *bin = gst_bin_new(nullptr);
    gst_bin_add(GST_BIN(bin), decoder);
    GstPad *sink = gst_element_get_static_pad(decoder, "sink");
    GstPad *src = gst_element_get_static_pad(decoder, "src");
    const QByteArray id = QByteArray::number(session);
    gst_element_add_pad(bin, gst_ghost_pad_new(("sink_" + id).constData(), sink));
    gst_element_add_pad(bin, gst_ghost_pad_new(("src_" + id).constData(), src));
    // rtpbin keeps packets marked as restored for error correction and
    // passes them no further; with none negotiated, they are plain packets.
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer) {
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (GST_BUFFER_FLAG_IS_SET(buffer, GST_RTP_BUFFER_FLAG_REDUNDANT)) {
                // Flags may only be changed on a buffer with a single owner, so this may make a
                // copy. The result must be stored back into the probe info, since the old pointer
                // may no longer be valid.
                buffer = gst_buffer_make_writable(buffer);
                GST_BUFFER_FLAG_UNSET(buffer, GST_RTP_BUFFER_FLAG_REDUNDANT);
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
            }
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(sink);
    gst_object_unref(src);
    return bin;
}

// webrtcbin gives every sent stream a RED encoder; those of streams
// without RED (payload type -1) pass packets through and stay so.
void configureRedEncoder(GstElement *encoder) {
    gint pt = -1;
    g_object_get(encoder, "pt", &pt, nullptr);
    // A distance of 1 repeats one earlier packet, in line with the two blocks in the fmtp line. A
    // packet with nothing to repeat, such as the first, still goes out as RED.
    if (pt == redPayloadType)
        g_object_set(encoder, "distance", 1u, "allow-no-red-blocks", TRUE, nullptr);
}
} // namespace

void useRedundantAudio(GstElement *webrtc) {
    using Added = void (*)(GstBin *, GstBin *, GstElement *, gpointer);
    // The encoders sit in bins nested inside webrtcbin, so the deep form of the signal is needed.
    // The payload type may be set only after the element is added, so each encoder is configured
    // now and again on every change of it.
    const Added onAdded = [](GstBin *, GstBin *, GstElement *element, gpointer) {
        if (!isRedEncoder(element))
            return;
        configureRedEncoder(element);
        using Changed = void (*)(GstElement *, GParamSpec *, gpointer);
        const Changed onPt = [](GstElement *encoder, GParamSpec *, gpointer) {
            configureRedEncoder(encoder);
        };
        g_signal_connect(element, "notify::pt", G_CALLBACK(onPt), nullptr);
    };
    g_signal_connect(webrtc, "deep-element-added", G_CALLBACK(onAdded), nullptr);
    // webrtcbin's stage there serves only retransmissions, which these
    // connections don't negotiate: it gives way to the RED decoder.
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin)
        return;
    const guint signal = g_signal_lookup("request-aux-receiver", G_OBJECT_TYPE(rtpbin));
    // Matching on both the signal and webrtcbin as handler data removes just this one handler;
    // webrtcbin's other handlers on rtpbin stay connected.
    g_signal_handlers_disconnect_matched(rtpbin,
                                         GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                         signal, 0, nullptr, nullptr, webrtc);
    g_signal_connect(rtpbin, "request-aux-receiver", G_CALLBACK(redDecoder), nullptr);
    gst_object_unref(rtpbin);
}

} // namespace velmorix::media
