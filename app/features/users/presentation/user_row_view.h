#pragma once

#include "features/users/domain/workspace_user.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace velmorix {

// How a person reads in every row, card and header: the presence line, the
// initials, the avatar colour and the e-mail line. Pure functions of the
// record (and of the clock for the presence line), so two screens showing
// the same person always agree. Models hand it to QML as a `userRow` role.
class UserRowView {
    Q_GADGET
    QML_VALUE_TYPE(userRowView)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString initials READ initials CONSTANT)
    Q_PROPERTY(QColor avatarColor READ avatarColor CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitleText CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrl CONSTANT)
    Q_PROPERTY(int presence READ presence CONSTANT)
    Q_PROPERTY(bool known READ known CONSTANT)
public:
    UserRowView() = default;
    explicit UserRowView(WorkspaceUser user)
        : m_user(std::move(user)) {}

    [[nodiscard]] bool known() const { return m_user.has_value(); }
    [[nodiscard]] const std::optional<WorkspaceUser> &user() const { return m_user; }
    [[nodiscard]] QString id() const { return m_user ? m_user->id() : QString(); }
    [[nodiscard]] QString title() const { return m_user ? m_user->title() : QString(); }
    [[nodiscard]] QString initials() const {
        return m_user ? initialsOf(*m_user) : QStringLiteral("?");
    }
    [[nodiscard]] QColor avatarColor() const;
    [[nodiscard]] QString subtitleText() const {
        return m_user ? subtitleOf(*m_user).value_or(QString()) : QString();
    }
    [[nodiscard]] QString avatarUrl() const;
    [[nodiscard]] int presence() const;
    // The presence line at the current local time.
    Q_INVOKABLE [[nodiscard]] QString presenceSubtitle(bool stale = false) const;

    // "Занят", "В сети", … or "Был(а) в сети …" in `zone`'s local time.
    [[nodiscard]] static QString
    presenceSubtitle(const WorkspaceUser &user, const QDateTime &now, bool stale = false,
                     const QTimeZone &zone = QTimeZone::systemTimeZone());
    // "?" for an anonymous person or a name without words; else the first two
    // grapheme clusters of one word, or the first of each of two words.
    [[nodiscard]] static QString initialsOf(const WorkspaceUser &user);
    // The same rule on any name (a chat title without a known person).
    [[nodiscard]] static QString initialsOfName(const QString &name);
    // The trimmed e-mail when it is not blank and differs from the title.
    [[nodiscard]] static std::optional<QString> subtitleOf(const WorkspaceUser &user);

private:
    std::optional<WorkspaceUser> m_user;
};

} // namespace velmorix
