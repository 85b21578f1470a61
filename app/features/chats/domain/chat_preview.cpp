/*
 * Turns a chat's last message into the text of its list row. An empty sender id routes the preview
 * through systemPreview, which tries two fixed texts and then a table of English patterns with
 * Russian renderings. Text that nothing matches is shown as it came, so a new kind of system event
 * still gets a preview. Previews with a sender skip the table, so a message reading like a system
 * event is not translated.
 */
#include "chat_preview.h"

#include <QRegularExpression>

#include <array>

namespace velmorix {
namespace {

struct Rule {
    QRegularExpression pattern;
    QString rendering; // "%1" and "%2" stand for the captured groups
};

Rule rule(const QString &pattern, const QString &rendering) {
    // Matched against the whole text; greedy groups as written.
    return {QRegularExpression(QRegularExpression::anchoredPattern(pattern)), rendering};
}

// Built on the first call and tried from the top, the first match winning. The groups are greedy,
// so the split falls at the last possible place: "A added B added C to the group" gives "A added
// B" and "C".
const std::array<Rule, 12> &rules() {
    static const std::array<Rule, 12> table{{
        rule(QStringLiteral("(.+) changed (.+)'s role to admin"),
             QStringLiteral("%1 назначил(а) %2 администратором")),
        rule(QStringLiteral("(.+) changed (.+)'s role to member"),
             QStringLiteral("%1 снял(а) с %2 права администратора")),
        rule(QStringLiteral("(.+) made (.+) the group owner"),
             QStringLiteral("%1 передал(а) владение группой: %2")),
        rule(QStringLiteral("(.+) added (.+) to the group"), QStringLiteral("%1 добавил(а) %2")),
        rule(QStringLiteral("(.+) removed (.+) from the group"),
             QStringLiteral("%1 исключил(а) %2")),
        rule(QStringLiteral("(.+) joined the group"),
             QStringLiteral("%1 присоединился(ась) к группе")),
        rule(QStringLiteral("(.+) left the group"), QStringLiteral("%1 вышел(ла) из группы")),
        rule(QStringLiteral("(.+) renamed the group"), QStringLiteral("%1 переименовал(а) группу")),
        rule(QStringLiteral("(.+) changed the group description"),
             QStringLiteral("%1 изменил(а) описание группы")),
        rule(QStringLiteral("(.+) changed the group avatar"),
             QStringLiteral("%1 изменил(а) фото группы")),
        rule(QStringLiteral("(.+) pinned a message"), QStringLiteral("%1 закрепил(а) сообщение")),
        rule(QStringLiteral("(.+) unpinned a message"), QStringLiteral("%1 открепил(а) сообщение")),
    }};
    return table;
}

// Anchored at the start alone, so any text may follow "Powered by ". The dot does not match a line
// break, so both parts must stand on the first line: "gif: cat Powered by X" matches.
const QRegularExpression &gifFallback() {
    static const QRegularExpression pattern(QStringLiteral("^GIF:.*Powered by "),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// None means that no text or rule applied, and the caller then falls back on the original.
std::optional<QString> systemPreview(const QString &text) {
    if (text == u"Chat created")
        return QStringLiteral("Группа создана");
    if (text == u"Message deleted")
        return QStringLiteral("Сообщение удалено");
    for (const Rule &rule : rules()) {
        const QRegularExpressionMatch match = rule.pattern.match(text);
        if (!match.hasMatch())
            continue;
        // The number of captured groups tells which rendering this is: two groups fill "%1" and
        // "%2", one group fills "%1" alone.
        QString rendered = rule.rendering;
        // Substituted in one pass, so a name holding "%2" stays as it is.
        return match.lastCapturedIndex() >= 2 ? rendered.arg(match.captured(1), match.captured(2))
                                              : rendered.arg(match.captured(1));
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> previewOf(const ChatListItem &item) {
    const auto &message = item.lastMessage();
    // A chat without messages gives none, while a message with an empty preview gives an empty
    // text.
    if (!message)
        return std::nullopt;
    if (!message->senderId.isEmpty()) {
        if (message->preview == u"Message deleted")
            return QStringLiteral("Сообщение удалено");
        if (gifFallback().match(message->preview).hasMatch())
            return QStringLiteral("GIF");
        return message->preview;
    }
    return systemPreview(message->preview).value_or(message->preview);
}

} // namespace velmorix
