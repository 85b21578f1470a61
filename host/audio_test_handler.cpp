/*
 * Turns a "play" call on a method channel into a request for the test sound player and sends back
 * one reply per call. Another method or unusable arguments answer "not implemented", a failure
 * message from the player becomes an error, and a missing player still counts as success.
 */
#include "audio_test_handler.h"

#include <QMetaType>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Only true numbers count; a boolean falls back to 0.5 as well.
double volumeFrom(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        break;
    default:
        return 0.5; // missing, or text such as "0.8"
    }
    const double v = value.toDouble();
    // NaN fails both comparisons below and would otherwise pass through as the volume.
    if (std::isnan(v))
        return 0.5;
    // Clamps to 0..1: -3 gives 0, 0.3 stays, 80 gives 1.
    return v <= 0 ? 0.0 : (v > 1 ? 1.0 : v);
}

} // namespace

std::optional<AudioTestRequest> audioTestRequestFrom(const QVariant &arguments) {
    if (arguments.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const auto device = map.constFind(u"deviceId"_s);
    if (map.isEmpty() || device == map.constEnd() || device->typeId() != QMetaType::QString)
        return std::nullopt;
    return AudioTestRequest{device->toString(), volumeFrom(map.value(u"volume"_s))};
}

MethodCallHandler makeAudioTestHandler(std::function<TestSoundPlayer *()> player) {
    return [player = std::move(player)](const MethodCall &call, const MethodReply &reply) {
        if (call.method != u"play") {
            reply.notImplemented();
            return;
        }
        const auto request = audioTestRequestFrom(call.arguments);
        if (!request) {
            reply.notImplemented();
            return;
        }
        // Asked anew on each call, as the player may be gone by then.
        auto *target = player();
        if (!target) {
            reply.success();
            return;
        }
        if (const auto failure = target->play(*request))
            reply.error(u"AUDIO_TEST_FAILED"_s, *failure);
        else
            reply.success();
    };
}

} // namespace velmorix
