#include "system_notice.h"

namespace velmorix {
namespace {

std::optional<QString> nameOf(const Json &data, std::string_view key) {
    const Json *person = findField(data, key);
    if (!person || !person->is_object())
        return std::nullopt;
    const auto name = stringField(*person, "displayName");
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    return name->trimmed();
}

// Compares ids, not names, since two members may share a display name. Missing or empty ids never
// match.
bool samePerson(const Json &data) {
    const Json *actor = findField(data, "actor");
    const Json *subject = findField(data, "subject");
    if (!actor || !subject || !actor->is_object() || !subject->is_object())
        return false;
    const auto actorId = stringField(*actor, "userId");
    return actorId && !actorId->isEmpty() && actorId == stringField(*subject, "userId");
}

} // namespace

std::optional<QString> systemNoticeFor(const Message &message) {
    if (!message.isSystem())
        return std::nullopt;
    const Json &data = message.content.data();
    const auto event = stringField(data, "event");
    if (!event)
        return std::nullopt;
    const QString actor = nameOf(data, "actor").value_or(QStringLiteral("Кто-то"));
    // Stays optional: an event whose branch requires a subject fails that test without one,
    // matches no later branch and reaches the final nullopt.
    const auto subject = nameOf(data, "subject");

    if (*event == u"recording_summary_ready")
        return QStringLiteral("Итоги звонка готовы");
    if (*event == u"member_added" && subject) {
        // Somebody who added themselves is worded as joining, which avoids "Anna added Anna".
        // Without usable ids the adding form is used.
        if (samePerson(data))
            return *subject + QStringLiteral(" присоединился(ась) к группе");
        return actor + QStringLiteral(" добавил(а) ") + *subject;
    }
    if (*event == u"member_kicked" && subject)
        return actor + QStringLiteral(" исключил(а) ") + *subject;
    if (*event == u"member_left")
        return actor + QStringLiteral(" вышел(ла) из группы");
    if (*event == u"ownership_transferred" && subject)
        return actor + QStringLiteral(" передал(а) владение группой: ") + *subject;
    if (*event == u"role_changed" && subject) {
        const auto role = stringField(data, "role");
        if (role == QStringLiteral("admin"))
            return actor + QStringLiteral(" назначил(а) ") + *subject +
                   QStringLiteral(" администратором");
        if (role == QStringLiteral("member"))
            return actor + QStringLiteral(" снял(а) с ") + *subject +
                   QStringLiteral(" права администратора");
        // Reached for an absent role as well as an unfamiliar one, so the wording says that the
        // role changed without naming it or the actor.
        return QStringLiteral("Роль участника ") + *subject + QStringLiteral(" изменена");
    }
    if (*event == u"chat_renamed") {
        const auto title = stringField(data, "title");
        // Without a title the rename is still announced, just without the quoted name.
        if (title && !title->isEmpty())
            return actor + QStringLiteral(" переименовал(а) группу в «") + *title + u'»';
        return actor + QStringLiteral(" переименовал(а) группу");
    }
    if (*event == u"chat_description_changed")
        return actor + QStringLiteral(" изменил(а) описание группы");
    if (*event == u"chat_avatar_changed")
        return actor + QStringLiteral(" изменил(а) фото группы");
    if (*event == u"message_pinned")
        return actor + QStringLiteral(" закрепил(а) сообщение");
    if (*event == u"message_unpinned")
        return actor + QStringLiteral(" открепил(а) сообщение");
    return std::nullopt;
}

} // namespace velmorix
