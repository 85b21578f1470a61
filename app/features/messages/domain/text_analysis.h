#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace velmorix {

// A link in a text; offsets in UTF-16 code units, end exclusive.
struct LinkSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    QUrl uri; // "https://" put in front of a link written from "www."

    // "LinkSpan(<start>..<end> → <url>)"
    [[nodiscard]] QString toString() const;
    friend bool operator==(const LinkSpan &, const LinkSpan &) = default;
};

// The http(s) and "www." links of a text, in text order. Link previews are
// anchored to exactly these ranges. Linear in the text's length: `work`, when
// given, grows by the code units the link rules read after the pattern
// matched, which stays within a small multiple of the length.
[[nodiscard]] std::vector<LinkSpan> findLinks(const QString &text, qsizetype *work = nullptr);

// The number of emoji when the text holds only emoji and whitespace and at
// least one emoji; none otherwise.
[[nodiscard]] std::optional<int> emojiOnlyCount(const QString &text);

} // namespace velmorix
