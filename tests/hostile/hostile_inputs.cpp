/*
 * Builds JSON messages of a chosen nesting depth or with chosen extra members, and runs documents
 * through three decoders. Each decoder wrapper turns its result or its expected exceptions into a
 * short name, which can be compared with the refusal stored beside it in the layer table.
 */
#include "hostile_inputs.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/net/transport.h"
#include "features/cache/cached_records.h"
#include "features/realtime/socket_event.h"

#include <algorithm>

namespace velmorix::test {
namespace {

QString httpAnswer(const QByteArray &body) {
    try {
        const Json value = decodeJsonObject(HttpResponse{200, {}, body, {}});
        // A copy and a dump walk the whole value, as later readers will.
        const Json copy = value;
        return dumpJson(copy).isEmpty() ? QStringLiteral("empty") : QStringLiteral("ok");
    } catch (const FormatException &) {
        return QStringLiteral("FormatException");
    }
}

QString realtimeFrame(const QByteArray &frame) {
    const auto event = SocketEvent::tryDecode(frame);
    if (!event)
        return QStringLiteral("none");
    const SocketEvent copy = *event;
    return jsonText(&copy.json()) ? QStringLiteral("ok") : QStringLiteral("no text");
}

QString cachedPayload(const QByteArray &payload) {
    try {
        const Json value = parseCachedPayload(payload);
        (void)readCachedMessage(value);
        const Json copy = value;
        return copy == value ? QStringLiteral("ok") : QStringLiteral("copy differs");
    } catch (const FormatException &) {
        return QStringLiteral("FormatException");
    } catch (const CachedTypeError &) {
        return QStringLiteral("CachedTypeError");
    }
}

} // namespace

// Needs a depth of at least 2, since at 1 nothing would follow "content". For depth 3 the levels
// add {"d": and then [, the closers gather as }] and are reversed to ]}, which gives
// "content":{"d":[]}.
QByteArray messageNestedTo(int depth) {
    QByteArray open;
    QByteArray close;
    for (int level = 2; level <= depth; ++level) {
        if (level % 2 == 1) {
            open += '[';
            close += ']';
        } else {
            open += level < depth ? "{\"d\":" : "{";
            close += '}';
        }
    }
    std::reverse(close.begin(), close.end());
    return R"({"type":"message.created","id":"m1","chatId":"c1","content":)" + open + close + "}";
}

QByteArray messageWith(const QByteArray &extra) {
    return R"({"type":"message.created","id":"m1","chatId":"c1","content":{},)" + extra + "}";
}

std::span<const Layer> textLayers() {
    // Static, so the returned span stays valid after the call. The order matters to callers that
    // keep a layer's index.
    static const Layer layers[] = {
        {"http answer", httpAnswer, QStringLiteral("FormatException")},
        {"realtime frame", realtimeFrame, QStringLiteral("none")},
        {"cached payload", cachedPayload, QStringLiteral("FormatException")},
    };
    return layers;
}

} // namespace velmorix::test
