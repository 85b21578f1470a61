#pragma once

#include "features/messages/domain/message_content.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmorix {

// The snippet form's three texts and every value derived from them: the
// counters, hints and the send button follow each keystroke.
class SnippetComposerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString tag READ tag NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QString titleError READ titleError NOTIFY changed)
    Q_PROPERTY(QString languageError READ languageError NOTIFY changed)
    Q_PROPERTY(QString weightLine READ weightLine NOTIFY changed)
    Q_PROPERTY(bool tooLarge READ tooLarge NOTIFY changed)
    Q_PROPERTY(QStringList chips READ chips CONSTANT)
    Q_PROPERTY(QString codeFontFamily READ codeFontFamily CONSTANT)
public:
    static constexpr qsizetype maxCodeBytes = 65536;
    static constexpr qsizetype weightShownFrom = 32768;
    static constexpr int maxLanguageLength = 32;

    explicit SnippetComposerState(QObject *parent = nullptr);

    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const QString &language() const { return m_language; }
    [[nodiscard]] const QString &code() const { return m_code; }
    void setTitle(const QString &title);
    void setLanguage(const QString &language);
    void setCode(const QString &code);

    // The language trimmed and lower-cased.
    [[nodiscard]] QString tag() const;
    [[nodiscard]] bool badLanguage() const;
    // The code as UTF-8, not trimmed.
    [[nodiscard]] qsizetype bytes() const;
    [[nodiscard]] bool tooLarge() const { return bytes() > maxCodeBytes; }
    [[nodiscard]] qsizetype titleUnits() const { return m_title.trimmed().size(); }
    [[nodiscard]] bool titleTooLong() const;
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] QString titleError() const;
    [[nodiscard]] QString languageError() const;
    // From 32 KiB on: the code's kilobytes against 64; empty below.
    [[nodiscard]] QString weightLine() const;
    [[nodiscard]] static QStringList chips();
    // The code font's preferred families, in order.
    [[nodiscard]] static QStringList codeFonts();
    // The first of them installed here; "monospace" for the system's choice.
    [[nodiscard]] static QString codeFontFamily();
    // Kilobytes rounded to the nearest whole number.
    [[nodiscard]] static qsizetype kilobytes(qsizetype bytes);

    // The snippet that sending makes; none while it cannot be sent.
    [[nodiscard]] std::optional<CodeSnippet> snippet() const;
    // For the dialog: the snippet as a map of title, language and source, or
    // undefined while it cannot be sent.
    Q_INVOKABLE QVariant result() const;

Q_SIGNALS:
    void changed();

private:
    QString m_title;
    QString m_language;
    QString m_code;
};

// Opens the snippet composer as a 520 px modal dialog over the window of
// `context`; completes with the snippet, or none when the user cancels.
QCoro::Task<std::optional<CodeSnippet>> showSnippetComposer(const QObject *context);

} // namespace velmorix
