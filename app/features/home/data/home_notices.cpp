/*
 * Builds the Russian toast and dialog texts of the home screen and the participant list drawn
 * before a call is joined. The functions keep no state, so they can be called in any order.
 * HomeScreenState::sayWhyItLeft passes both halves of describeDeparture's pair to its toast, and
 * onGazeboCallChanged runs the controller's end message through terminalDisconnectMessage.
 */
#include "features/home/data/home_notices.h"

using namespace Qt::StringLiterals;

namespace velmorix {

std::pair<QString, AppToastTone> describeDeparture(const ChatDeparture &departure) {
    const QString &title = departure.title;
    switch (departure.reason) {
    case ChatDepartureReason::removed:
        return {u"Вы больше не участник группы «"_s + title + u"»"_s, AppToastTone::Caution};
    case ChatDepartureReason::deleted:
        return {u"Группа «"_s + title + u"» удалена"_s, AppToastTone::Caution};
    case ChatDepartureReason::moved:
        if (departure.hostWorkspaceName)
            return {u"Группа «"_s + title + u"» теперь в пространстве «"_s +
                        *departure.hostWorkspaceName + u"»"_s,
                    AppToastTone::Neutral};
        return {u"Группа «"_s + title + u"» перенесена в другое пространство"_s,
                AppToastTone::Neutral};
    // Leaves the switch for the shared return below, which also gives a reason outside the listed
    // values a text.
    case ChatDepartureReason::unavailable:
        break;
    }
    return {u"Группа «"_s + title + u"» больше недоступна"_s, AppToastTone::Caution};
}

namespace HomeCallTexts {

// Matches whole strings exactly. Only the two known endings pass through; any other message, an
// empty one included, becomes the general sentence, so raw controller text does not reach the
// toast.
QString terminalDisconnectMessage(const QString &endMessage) {
    if (endMessage == u"Беседка удалена")
        return u"Беседка удалена"_s;
    if (endMessage == u"Доступ к беседке отозван")
        return u"Доступ к беседке отозван"_s;
    return u"Соединение с беседкой завершено"_s;
}

QString invitationCurrentCallChanged(const QString &targetTitle) {
    return u"Текущий звонок изменился. Нажмите «{target}» ещё раз."_s.replace(u"{target}"_s,
                                                                              targetTitle);
}

QString leaveAndJoinTitle() {
    return u"Сменить звонок?"_s;
}

QString leaveAndJoinBody(const QString &currentTitle, const QString &targetTitle) {
    return u"Вы сейчас в «{current}». Завершить его и подключиться к «{target}»?"_s
        .replace(u"{current}"_s, currentTitle)
        .replace(u"{target}"_s, targetTitle);
}

QString leaveAndJoin() {
    return u"Выйти и подключиться"_s;
}

QString cancel() {
    return u"Отмена"_s;
}

} // namespace HomeCallTexts

GazeboCallParticipants participantsFor(const std::vector<GazeboActivityHint> &hints,
                                       const std::optional<QString> &ownUserId) {
    GazeboCallParticipants participants;
    participants.reserve(hints.size());
    for (const GazeboActivityHint &hint : hints) {
        // A missing name and one of spaces alone both end up empty here and get the fallback: "
        // Анна " shows as "Анна", "   " as "Участник".
        const QString name = hint.displayName.value_or(QString()).trimmed();
        // Without a known own user id nobody is marked local. Speaking and connected start false
        // because a presence hint is all that is known before joining.
        participants.push_back(GazeboCallParticipant{
            .identity = hint.userId,
            .name = name.isEmpty() ? u"Участник"_s : name,
            .speaking = false,
            .isLocal = ownUserId && hint.userId == *ownUserId,
            .muted = hint.mutedSources.contains(u"microphone"_s),
            .connected = false,
        });
    }
    return participants;
}

} // namespace velmorix
