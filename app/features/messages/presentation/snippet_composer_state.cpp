/*
 * Holds the form's title, language and code, and works out its hints, limits and final snippet
 * from them on demand. The setters only store text and emit one shared signal; nothing derived is
 * cached, so the values cannot disagree with the texts. canSend gathers the checks, snippet relies
 * on it, and result wraps the snippet in a map. showSnippetComposer opens the page, waits for its
 * answer and turns such a map back into a snippet.
 */
#include "snippet_composer_state.h"

#include "core/ui/root_pages.h"

#include <QCoroFuture>
#include <QFontDatabase>
#include <QPromise>
#include <QRegularExpression>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmorix {

SnippetComposerState::SnippetComposerState(QObject *parent)
    : QObject(parent) {
}

void SnippetComposerState::setTitle(const QString &title) {
    // Writing the same text back emits nothing, which keeps a two-way QML binding from looping.
    // The other setters do the same.
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT changed();
}

void SnippetComposerState::setLanguage(const QString &language) {
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT changed();
}

void SnippetComposerState::setCode(const QString &code) {
    if (code == m_code)
        return;
    m_code = code;
    Q_EMIT changed();
}

QString SnippetComposerState::tag() const {
    return m_language.trimmed().toLower();
}

bool SnippetComposerState::badLanguage() const {
    // Matched against the tag, which is already trimmed and lower-cased: "C++" passes as "c++",
    // while "c sharp" fails on its space. An empty language is not an error, because snippet puts
    // "text" in its place.
    static const QRegularExpression pattern(u"^[a-z0-9+#._-]{1,32}$"_s);
    const QString value = tag();
    return !value.isEmpty() && !pattern.match(value).hasMatch();
}

qsizetype SnippetComposerState::bytes() const {
    return m_code.toUtf8().size();
}

bool SnippetComposerState::titleTooLong() const {
    return !MessageContent::snippetTitleFits(m_title.trimmed());
}

bool SnippetComposerState::canSend() const {
    return !m_title.trimmed().isEmpty() && !m_code.trimmed().isEmpty() && !titleTooLong() &&
           !tooLarge() && !badLanguage();
}

QString SnippetComposerState::titleError() const {
    if (!titleTooLong())
        return {};
    return u"Название слишком длинное: %1 из %2"_s.arg(titleUnits())
        .arg(MessageContent::maxSnippetTitleLength);
}

QString SnippetComposerState::languageError() const {
    return badLanguage() ? u"Только латиница, цифры и . _ - + #"_s : QString();
}

qsizetype SnippetComposerState::kilobytes(qsizetype bytes) {
    // Adding half a kilobyte before the integer division does the rounding: 1535 bytes give 1 and
    // 1536 give 2.
    return (bytes + 512) / 1024;
}

QString SnippetComposerState::weightLine() const {
    const qsizetype size = bytes();
    const QString weight = u"%1 из %2 КБ"_s.arg(kilobytes(size)).arg(kilobytes(maxCodeBytes));
    // Decided on bytes, not on the rounded figure: 65537 bytes still read as 64 of 64, and only
    // the prefix tells that the limit is passed.
    if (size > maxCodeBytes)
        return u"Слишком много кода: "_s + weight;
    return size >= weightShownFrom ? weight : QString();
}

QStringList SnippetComposerState::chips() {
    return {u"dart"_s, u"ts"_s,   u"js"_s,   u"python"_s, u"sql"_s,
            u"json"_s, u"bash"_s, u"yaml"_s, u"text"_s};
}

QStringList SnippetComposerState::codeFonts() {
    return {u"monospace"_s, u"JetBrains Mono"_s, u"SF Mono"_s,          u"Menlo"_s,
            u"Consolas"_s,  u"Cascadia Mono"_s,  u"DejaVu Sans Mono"_s, u"Roboto Mono"_s,
            u"monospace"_s};
}

QString SnippetComposerState::codeFontFamily() {
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : codeFonts()) {
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return u"monospace"_s;
}

std::optional<CodeSnippet> SnippetComposerState::snippet() const {
    if (!canSend())
        return std::nullopt;
    const QString language = tag();
    // The title is trimmed but the code goes as typed, so the indentation of its first line
    // survives.
    return CodeSnippet{m_title.trimmed(), language.isEmpty() ? u"text"_s : language, m_code};
}

QVariant SnippetComposerState::result() const {
    const auto made = snippet();
    if (!made)
        return {};
    // showSnippetComposer reads these same three keys, so a renamed key must change in both
    // places.
    return QVariantMap{
        {u"title"_s, made->title}, {u"language"_s, made->language}, {u"source"_s, made->source}};
}

QCoro::Task<std::optional<CodeSnippet>> showSnippetComposer(const QObject *context) {
    RootPages *pages = RootPages::of(context);
    if (!pages)
        co_return std::nullopt;
    RootPageOptions options;
    options.opaque = false;
    options.barrierColor = QColor(0, 0, 0, 138);
    options.barrierLabel = u"Сниппет"_s;
    options.barrierDismissible = true;
    options.transitionMs = 150;
    // QPromise can only be moved, so it is shared to let the callback be copied and to keep it
    // alive until the page answers. It is started before any result is added.
    auto answer = std::make_shared<QPromise<QVariant>>();
    answer->start();
    QFuture<QVariant> future = answer->future();
    pages->push(QUrl(u"qrc:/Velmorix/Messages/SnippetComposer.qml"_s), {}, options,
                [answer](const QVariant &result) {
                    answer->addResult(result);
                    answer->finish();
                });
    co_await future;
    // result() needs a stored result, so the count is checked first.
    if (future.resultCount() == 0)
        co_return std::nullopt;
    const QVariantMap map = future.result().toMap();
    // An invalid QVariant, which result() gives for a form that cannot be sent, converts to an
    // empty map and so counts as no snippet.
    if (map.isEmpty())
        co_return std::nullopt;
    co_return CodeSnippet{map.value(u"title"_s).toString(), map.value(u"language"_s).toString(),
                          map.value(u"source"_s).toString()};
}

} // namespace velmorix
