#pragma once

#include "features/messages/domain/annotations.h"
#include "message_text_runs.h"

#include <QFont>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// A folded bubble shows only its first 200 px, so it never lays out more of
// a text than a prefix that fills that window several times over, however
// long the text: nothing limits a text's length on its way in. The prefix
// ends after `chars` UTF-16 units or before the `lineFeeds`-th line feed,
// whichever comes first; both grow for a text scale below 1.
struct FoldBounds {
    qsizetype chars = 0;
    int lineFeeds = 0;
};
[[nodiscard]] FoldBounds foldBounds(double scale);

// Where the folded prefix of `text` ends (exclusive); never inside a
// surrogate pair. The whole length when the text fits in the bounds.
[[nodiscard]] qsizetype foldPrefixEnd(const QString &text, double scale);

// Whether two contents are copies of one: they share its data and its
// fallback, so nothing of a long text is read to tell.
[[nodiscard]] bool isCopyOf(const MessageContent &a, const MessageContent &b);

// A whole long text and where its mentions lie (kept ordered and apart),
// made once per message content and shared by the rows built for the
// message and the pages its expanded bubble shows. A mention itself is made
// only when the part of the text it lies in is shown: a text of nothing but
// mentions costs what is shown of it, not what it holds.
class LongText {
public:
    // A text and its mentions; those out of order or overlapping are left
    // out.
    LongText(QString whole, const std::vector<MentionSpan> &given);
    // The displayed text of a plain-text content, with the mentions of its
    // annotations (none when the list is broken, as mentionsOf answers).
    explicit LongText(const MessageContent &content);
    // The same, with the displayed text already read from it: a long text
    // is converted from its stored form once.
    LongText(const MessageContent &content, QString displayed);

    QString text;
    std::vector<MentionRange> mentions;

    // The mentions wholly inside [start, end), counted from `start`.
    [[nodiscard]] std::vector<MentionSpan> mentionsWithin(qsizetype start, qsizetype end) const;
    // Whether this is the text of `content` (or of an equal one).
    [[nodiscard]] bool isOf(const MessageContent &content) const;

private:
    std::optional<MessageContent> m_content;
    std::vector<MentionSpan> m_given;
};

// The runs a folded bubble shows: those of the prefix, with the mentions
// that lie wholly inside it. A link cut by the prefix's end is left plain, so
// that a click never opens a truncated address.
struct FoldedRuns {
    MessageTextRuns runs;
    bool cut = false; // the prefix is shorter than the text
};
[[nodiscard]] FoldedRuns foldedTextRuns(const LongText &text, double scale);
[[nodiscard]] FoldedRuns foldedTextRuns(const QString &text,
                                        const std::vector<MentionSpan> &mentions, double scale);

// Where the part of `text` that a fold `foldHeight` px high shows ends,
// with two lines more: the text laid out plainly in `font`, `width` wide.
// Formats only make a text wider and its lines taller, and a narrower
// width only fits less on a line, so the part shown under any of them ends
// no later. The whole length when all of it is shown.
[[nodiscard]] qsizetype foldShownEnd(const QString &text, const QFont &font, double width,
                                     double foldHeight);

// For QML: a fold formats only the part of its text it shows.
class FoldLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE [[nodiscard]] static int shownEnd(const QString &text, const QFont &font,
                                                  double width, double foldHeight);
};

// Travels inside a row's content map to the QML that pages the text. Rows
// built again for an unchanged message carry the same text.
struct LongTextHandle {
    std::shared_ptr<const LongText> text;
    friend bool operator==(const LongTextHandle &a, const LongTextHandle &b) {
        return a.text == b.text;
    }
};

// One page of an expanded long text: [start, end) of the source text. A page
// ends at a line feed (which belongs to neither page: pages stack as
// paragraphs do), else after a blank, else hard inside a run of
// non-blanks; never inside a mention that starts within the page, and
// before its 65th mention.
struct TextPage {
    qsizetype start = 0;
    qsizetype end = 0;
    bool hardStart = false; // the page before ended hard
    bool hardEnd = false;
    friend bool operator==(const TextPage &, const TextPage &) = default;
};
inline constexpr qsizetype textPageChars = 2048;
[[nodiscard]] std::vector<TextPage> textPages(const LongText &text,
                                              qsizetype pageChars = textPageChars);
// The runs of one page: its mentions are those wholly inside it; a link that
// a hard page end cuts stays plain on both sides.
[[nodiscard]] MessageTextRuns pageRuns(const LongText &text, const TextPage &page);

// The pages of an expanded long text, for QML: each page's runs are built
// when it is asked for, so opening a text costs what is shown so far.
class LongTextPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant source READ source WRITE setSource NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    explicit LongTextPages(QObject *parent = nullptr);

    [[nodiscard]] QVariant source() const { return m_source; }
    void setSource(const QVariant &source);
    [[nodiscard]] int count() const { return int(m_pages.size()); }
    // {text, spans} of page `index`; empty runs outside the pages.
    Q_INVOKABLE [[nodiscard]] QVariantMap page(int index) const;

Q_SIGNALS:
    void changed();

private:
    QVariant m_source;
    std::shared_ptr<const LongText> m_text;
    std::vector<TextPage> m_pages;
};

} // namespace velmorix

Q_DECLARE_METATYPE(velmorix::LongTextHandle)
