/*
 * Answers calls at once with notImplemented, ignoring method and arguments.
 */
#include "updater_channel.h"

namespace velmorix {

QCoro::Task<ChannelReply> UnavailableUpdaterChannel::invoke(QString, QVariant) {
    co_return ChannelReply::notImplemented();
}

} // namespace velmorix
