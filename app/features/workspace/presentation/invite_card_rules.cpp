/*
 * Decides what an invite card shows at a given moment. The rules hold no state: each one works
 * from the invite and, where time matters, from the caller's now, and liveness comes from
 * WorkspaceInvite::stateAt, not from the stored state. Pass the same now to the rules of one card,
 * or its corner and its dimming may disagree around the expiry.
 */
#include "invite_card_rules.h"

#include "core/ui/chat_row_view.h"

using namespace Qt::StringLiterals;

namespace velmorix::InviteCardRules {

namespace {

// The calendar day depends on the zone: 22:30 UTC on 4 March is already 05.03 at UTC+3.
QString shortDate(Instant at, const QTimeZone &zone) {
    const QDate day =
        QDateTime::fromMSecsSinceEpoch(toEpochMillis(at), Qt::UTC).toTimeZone(zone).date();
    return ChatRowView::two(day.day()) + u'.' + ChatRowView::two(day.month());
}

} // namespace

bool isLive(const WorkspaceInvite &invite, Instant now) {
    return invite.stateAt(now) == WorkspaceInviteState::active;
}

bool isMultiUse(const WorkspaceInvite &invite) {
    return invite.maxUses && *invite.maxUses > 1;
}

// An invite without a limit is not multi-use, so a single use marks it spent; with maxUses 5 it is
// not spent by this rule.
bool isSpent(const WorkspaceInvite &invite) {
    return invite.usedCount >= 1 && !isMultiUse(invite);
}

// A spent invite can still be live, so it is dimmed while its corner goes on showing the expiry
// date.
bool isDimmed(const WorkspaceInvite &invite, Instant now) {
    return !isLive(invite, now) || isSpent(invite);
}

QString title(const WorkspaceInvite &invite) {
    if (invite.label && !invite.label->trimmed().isEmpty())
        return invite.label->trimmed();
    if (invite.email && !invite.email->trimmed().isEmpty())
        return invite.email->trimmed();
    return u"Ссылка на предъявителя"_s;
}

QString corner(const WorkspaceInvite &invite, Instant now, const QTimeZone &zone) {
    switch (invite.stateAt(now)) {
    case WorkspaceInviteState::active:
        return u"до "_s + shortDate(invite.expiresAt, zone);
    case WorkspaceInviteState::revoked:
        // A revoked invite without a revocation time shows its expiry date instead.
        return u"отозвана "_s + shortDate(invite.revokedAt.value_or(invite.expiresAt), zone);
    case WorkspaceInviteState::expired:
        return u"истекла "_s + shortDate(invite.expiresAt, zone);
    case WorkspaceInviteState::exhausted:
        return u"использована"_s;
    case WorkspaceInviteState::unknown:
        return u"создана "_s + shortDate(invite.createdAt, zone);
    }
    return {};
}

QString uses(const WorkspaceInvite &invite, Instant now) {
    if (!isLive(invite, now) || !isMultiUse(invite))
        return {};
    // Reading maxUses is valid here because isMultiUse has already required it to be set.
    return u"Вошли "_s + QString::number(invite.usedCount) + u" из "_s +
           QString::number(*invite.maxUses);
}

bool offersHold(const WorkspaceInvite &invite, Instant now, bool canResend, bool canRevoke,
                bool hasLink) {
    return isLive(invite, now) && (canResend || canRevoke || hasLink);
}

bool createReady(const QString &email) {
    const QString t = email.trimmed();
    if (t.isEmpty())
        return true;
    const qsizetype at = t.indexOf(u'@');
    // The @ may be neither first nor last; a missing one gives -1 and fails here too.
    if (at <= 0 || at >= t.size() - 1)
        return false;
    const qsizetype dot = t.indexOf(u'.', at);
    if (dot < at + 2)
        return false;
    return !t.endsWith(u'.');
}

} // namespace velmorix::InviteCardRules
