/*
 * Decides whether the guest invitation form may be sent and which hint it shows, treating an
 * address of only spaces as no address.
 */
#include "guest_invite_rules.h"

#include "chat_screen_rules.h"

using namespace Qt::StringLiterals;

namespace velmorix {

bool GuestInviteRules::ready(const QString &email) {
    return email.trimmed().isEmpty() || guestEmailPlausible(email);
}

QString GuestInviteRules::kindHint(const QString &email) {
    return email.trimmed().isEmpty() ? u"Ссылка для любого, у кого она будет"_s
                                     : u"Уйдёт письмом и сработает только у этого адреса"_s;
}

} // namespace velmorix
