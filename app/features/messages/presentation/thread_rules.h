#pragma once

#include "core/instant.h"
#include "features/users/data/user_directory_store.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTimeZone>
#include <QVariantList>

#include <optional>

Q_MOC_INCLUDE("features/users/data/user_directory_store.h")

namespace velmorix {

// What a user can do with an open thread; the menu answers one.
enum class ThreadChoice {
    openParent,
    rename,
    notifyAll,
    notifyMentions,
    notifyNone,
    join,
    leave,
    archive,
    unarchive
};

// QML carries a choice by its name ("openParent", …).
[[nodiscard]] QString nameOf(ThreadChoice choice);
[[nodiscard]] std::optional<ThreadChoice> threadChoiceNamed(const QString &name);

// A title proposal from a message text: its first non-blank line with runs
// of blanks made one, cut to 80 code points at a whole character.
[[nodiscard]] QString suggestedThreadTitle(const QString &text);

// The title sheet's readiness: a new thread may go without a title; a rename
// needs a non-blank title other than the current one.
[[nodiscard]] bool threadTitleReady(bool mustChange, const QString &text, const QString &initial);

// The thread's notification level: "all", "mentions" or "none"; a missing or
// unknown one counts as "all".
[[nodiscard]] QString threadNotifyLevel(const QString &notify);

// The chip's texts.
struct ThreadChipText {
    QString title;
    QString replies;
    // "в архиве", the age of the last reply, or empty.
    QString note;
    QString accessibleName;
};
[[nodiscard]] ThreadChipText threadChipText(const QString &title, std::int64_t replyCount,
                                            std::optional<Instant> lastReplyAt, bool archived,
                                            Instant now,
                                            const QTimeZone &zone = QTimeZone::systemTimeZone());

// The thread rules for QML. Times travel as milliseconds since the
// epoch; zero or less means none.
class ThreadRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE [[nodiscard]] static QString suggestedTitle(const QString &text);
    Q_INVOKABLE [[nodiscard]] static bool titleReady(bool mustChange, const QString &text,
                                                     const QString &initial);
    Q_INVOKABLE [[nodiscard]] static QString notifyLevel(const QString &notify);
    // "Все", "Упоминания" or "Ничего".
    Q_INVOKABLE [[nodiscard]] static QString notifyLabel(const QString &notify);
    Q_INVOKABLE [[nodiscard]] static QString progressLabel(double lastReplyMs, double replyCount);
    // {title, replies, note, accessibleName} at the current time.
    Q_INVOKABLE [[nodiscard]] static QVariantMap chip(const QString &title, double replyCount,
                                                      double lastReplyMs, bool archived);
    // Up to three faces {id, initials, avatarUrl, title} of the authors.
    Q_INVOKABLE [[nodiscard]] static QVariantList faces(velmorix::UserDirectoryStore *directory,
                                                        const QStringList &authorIds);
};

} // namespace velmorix
