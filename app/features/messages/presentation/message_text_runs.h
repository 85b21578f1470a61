#pragma once

#include "features/messages/domain/annotations.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <span>
#include <vector>

namespace velmorix {

// One formatted range of a shown text; offsets in UTF-16 units of the shown
// text, end exclusive.
struct TextSpan {
    enum class Kind { mention, link };
    Kind kind = Kind::link;
    qsizetype start = 0;
    qsizetype end = 0;
    QUrl address;   // links
    QString userId; // mentions
    // What a screen reader says: "Упоминание: <name>" or "Ссылка: <host>".
    QString label;
    friend bool operator==(const TextSpan &, const TextSpan &) = default;
};

// A message text as it is shown: a mention drops its leading "@", links are
// found in the text between mentions.
struct MessageTextRuns {
    QString text;
    std::vector<TextSpan> spans;
};

// Runs on the GUI thread for every bubble shown, so its work stays linear in
// the text's length however the mentions cut it; `work` counts the code units
// the link rules read (see findLinks).
[[nodiscard]] MessageTextRuns messageTextRuns(const QString &text,
                                              const std::vector<MentionSpan> &mentions,
                                              qsizetype *work = nullptr);
// For QML: {text, spans: [{kind, start, end, address, userId, label}]}.
[[nodiscard]] QVariantMap textRunsMap(const MessageTextRuns &runs);

// The spans that meet [start, end) among spans ordered by start and apart,
// as formats are applied per line: found by halving, so formatting every line
// of a text costs its lines times log(spans) plus the spans, never lines times
// spans.
[[nodiscard]] std::span<const TextSpan> spansWithin(std::span<const TextSpan> spans,
                                                    qsizetype start, qsizetype end);

// Links open only from a user's click or key press, and only web and mail
// addresses; anything else (file, custom schemes) is refused.
[[nodiscard]] bool isOpenableAddress(const QUrl &address);

// Applies a message's spans to the document of a plain-text TextEdit as
// character formats (the text itself stays plain text), and tells which span
// lies at a position.
class MessageTextFormats : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY changed)
    Q_PROPERTY(QVariantList spans READ spans WRITE setSpans NOTIFY changed)
    Q_PROPERTY(QColor spanColor READ spanColor WRITE setSpanColor NOTIFY changed)
public:
    explicit MessageTextFormats(QObject *parent = nullptr);
    ~MessageTextFormats() override;

    [[nodiscard]] QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    [[nodiscard]] QVariantList spans() const { return m_spansValue; }
    void setSpans(const QVariantList &spans);
    [[nodiscard]] QColor spanColor() const { return m_color; }
    void setSpanColor(const QColor &color);

    // The span at a text position ({} when none): {kind, address, userId, label}.
    Q_INVOKABLE [[nodiscard]] QVariantMap spanAt(int position) const;
    // Opens a link's address when it may be opened; false otherwise.
    Q_INVOKABLE bool openLink(const QString &address) const;

    // Ordered by start and apart: a span overlapping the one before is left out.
    [[nodiscard]] const std::vector<TextSpan> &parsedSpans() const { return m_spans; }

Q_SIGNALS:
    void changed();

private:
    class Highlighter;
    void rehighlight();

    QPointer<QQuickTextDocument> m_document;
    Highlighter *m_highlighter = nullptr;
    QVariantList m_spansValue;
    std::vector<TextSpan> m_spans;
    QColor m_color;
};

} // namespace velmorix
