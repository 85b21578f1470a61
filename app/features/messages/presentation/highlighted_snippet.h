#pragma once

#include "features/messages/data/messages_api_values.h"

#include <QColor>
#include <QDateTime>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>

#include <vector>

namespace velmorix {

struct SnippetSpan {
    QString text;
    bool emphasised = false;
    friend bool operator==(const SnippetSpan &, const SnippetSpan &) = default;
};

// The snippet cut into plain and emphasised runs at its highlights, which the
// reader already keeps sorted, inside the text and apart.
[[nodiscard]] std::vector<SnippetSpan> snippetSpans(const MessageSnippet &snippet);

// "05.03.26": day and month with two digits, the year modulo 100 unpadded.
[[nodiscard]] QString searchShortDate(const QDateTime &local);

// A message search hit's snippet: plain text with its matched ranges drawn
// emphasised, at most `maximumLineCount` lines, the last one cut with an
// ellipsis. The text is laid out with formats, never read as markup.
class HighlightedSnippet : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY snippetChanged)
    // [[start, end], …] in UTF-16 units.
    Q_PROPERTY(QVariantList highlights READ highlights WRITE setHighlights NOTIFY snippetChanged)
    Q_PROPERTY(QColor plainColor MEMBER m_plainColor NOTIFY styleChanged)
    Q_PROPERTY(QColor emphasisColor MEMBER m_emphasisColor NOTIFY styleChanged)
    Q_PROPERTY(int maximumLineCount MEMBER m_maximumLineCount NOTIFY styleChanged)
    // Runs for tests and accessibility: [{text, emphasised}].
    Q_PROPERTY(QVariantList spans READ spans NOTIFY snippetChanged)
public:
    explicit HighlightedSnippet(QQuickItem *parent = nullptr);

    [[nodiscard]] const QString &text() const { return m_snippet.text; }
    void setText(const QString &text);
    [[nodiscard]] QVariantList highlights() const;
    void setHighlights(const QVariantList &ranges);
    [[nodiscard]] QVariantList spans() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void snippetChanged();
    void styleChanged();

private:
    void relayout();

    MessageSnippet m_snippet;
    QColor m_plainColor = Qt::gray;
    QColor m_emphasisColor = Qt::blue;
    int m_maximumLineCount = 2;
};

// Formats for the search result row.
class SearchResultFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static SearchResultFormat *create(QQmlEngine *, QJSEngine *);
    // The short date of an instant, read in the local time zone.
    Q_INVOKABLE [[nodiscard]] static QString shortDate(const QDateTime &time);

private:
    SearchResultFormat() = default;
};

} // namespace velmorix
