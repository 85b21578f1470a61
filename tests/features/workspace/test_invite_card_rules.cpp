/*
 * Checks the rules behind an invitation card: whether it is live or dimmed, its title, corner text
 * and use count, and whether holding it offers actions. A separate table checks when the create
 * form accepts an e-mail. The rules take the current time as an argument and judge by it as well
 * as by the server's state, so the tests vary copies of one base invite around a fixed moment.
 */
#include "features/workspace/presentation/invite_card_rules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

class TestInviteCardRules : public QObject {
    Q_OBJECT

    const QTimeZone m_zone{0};
    const Instant m_now = *parseIso8601(u"2026-03-10T12:00:00Z");

    // The base invite is active, was created on 08.03 and expires on 15.03. It has no e-mail,
    // label or use limit; the tests change single fields and rely on these dates in the corner
    // texts.
    WorkspaceInvite invite() const {
        WorkspaceInvite i;
        i.id = u"i1"_s;
        i.state = WorkspaceInviteState::active;
        i.createdAt = m_now - std::chrono::days(2);
        i.expiresAt = m_now + std::chrono::days(5);
        return i;
    }

private Q_SLOTS:
    void cards() {
        WorkspaceInvite live = invite();
        QVERIFY(InviteCardRules::isLive(live, m_now));
        QVERIFY(!InviteCardRules::isDimmed(live, m_now));
        QCOMPARE(InviteCardRules::corner(live, m_now, m_zone), u"до 15.03"_s);
        QCOMPARE(InviteCardRules::title(live), u"Ссылка на предъявителя"_s);

        // Expired by time while the server still says active.
        WorkspaceInvite expired = invite();
        // One hour before now is 11:00 on the same day, hence 10.03 in the corner.
        expired.expiresAt = m_now - 1h;
        QVERIFY(!InviteCardRules::isLive(expired, m_now));
        QVERIFY(InviteCardRules::isDimmed(expired, m_now));
        QCOMPARE(InviteCardRules::corner(expired, m_now, m_zone), u"истекла 10.03"_s);
        QVERIFY(!InviteCardRules::offersHold(expired, m_now, true, true, true));

        // Single use, used once: dimmed before the server marks it.
        WorkspaceInvite single = invite();
        single.maxUses = 1;
        single.usedCount = 1;
        QVERIFY(InviteCardRules::isDimmed(single, m_now));
        QCOMPARE(InviteCardRules::corner(single, m_now, m_zone), u"использована"_s);
        // Without a limit one use does not end the invite: it stays live but is dimmed all the
        // same. Live and dimmed are therefore not opposites.
        WorkspaceInvite unlimitedUsed = invite();
        unlimitedUsed.usedCount = 1;
        QVERIFY(InviteCardRules::isLive(unlimitedUsed, m_now));
        QVERIFY(InviteCardRules::isDimmed(unlimitedUsed, m_now));

        // 2 of 5: live, not dimmed, counted.
        WorkspaceInvite multi = invite();
        multi.maxUses = 5;
        multi.usedCount = 2;
        QVERIFY(!InviteCardRules::isDimmed(multi, m_now));
        QCOMPARE(InviteCardRules::uses(multi, m_now), u"Вошли 2 из 5"_s);
        // An invite nobody has used gives an empty text, not a count of zero.
        QCOMPARE(InviteCardRules::uses(live, m_now), QString());

        WorkspaceInvite revoked = invite();
        revoked.state = WorkspaceInviteState::revoked;
        // Without a revocation time the corner shows the expiry date, 15.03; once the time is set,
        // its own date is used.
        QCOMPARE(InviteCardRules::corner(revoked, m_now, m_zone), u"отозвана 15.03"_s);
        revoked.revokedAt = m_now - std::chrono::days(1);
        QCOMPARE(InviteCardRules::corner(revoked, m_now, m_zone), u"отозвана 09.03"_s);
        WorkspaceInvite unknown = invite();
        unknown.state = WorkspaceInviteState::unknown;
        // For an unknown state neither expiry nor revocation is claimed; the corner shows the
        // creation date.
        QCOMPARE(InviteCardRules::corner(unknown, m_now, m_zone), u"создана 08.03"_s);

        // Hold actions only for a live invite with something to offer.
        QVERIFY(InviteCardRules::offersHold(live, m_now, false, false, true));
        QVERIFY(!InviteCardRules::offersHold(live, m_now, false, false, false));
        QVERIFY(!InviteCardRules::offersHold(revoked, m_now, true, true, true));

        WorkspaceInvite named = invite();
        named.email = u"a@b.io"_s;
        // The e-mail replaces the default title, and a label goes before the e-mail.
        QCOMPARE(InviteCardRules::title(named), u"a@b.io"_s);
        named.label = u"Для стажёров"_s;
        QCOMPARE(InviteCardRules::title(named), u"Для стажёров"_s);
    }

    void createReady_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("ready");
        // The address is optional, so an empty or blank field does not block creation.
        QTest::newRow("empty") << u""_s << true;
        QTest::newRow("blanks") << u"   "_s << true;
        QTest::newRow("minimal") << u"a@b.c"_s << true;
        QTest::newRow("starts with @") << u"@b.c"_s << false;
        QTest::newRow("dot right after @") << u"a@.c"_s << false;
        // There is a dot inside the domain, but the last character must not be one.
        QTest::newRow("ends with dot") << u"a@b.c."_s << false;
        QTest::newRow("no @") << u"ab.c"_s << false;
        QTest::newRow("@ last") << u"ab@"_s << false;
        QTest::newRow("no dot after @") << u"a@bc"_s << false;
    }
    void createReady() {
        QFETCH(QString, email);
        QFETCH(bool, ready);
        QCOMPARE(InviteCardRules::createReady(email), ready);
    }
};

QTEST_GUILESS_MAIN(TestInviteCardRules)
#include "test_invite_card_rules.moc"
