#pragma once

#include <QString>

namespace velmorix {

// What a text message carries of what the person typed: white space around
// it never travels, and a text that is nothing else is no message. The
// composer, the conversation and the timeline store each accept text from
// their own callers, so each applies this same rule.
[[nodiscard]] inline QString sendableText(const QString &typed) {
    return typed.trimmed();
}

} // namespace velmorix
