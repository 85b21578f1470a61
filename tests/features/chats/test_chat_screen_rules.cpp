// The chat screens' pure rules as tables: the group subtitle, initials, the
// member menu, guest addresses and departure notices.
#include "core/ui/identity_color.h"
#include "features/chats/presentation/chat_screen_rules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

Q_DECLARE_METATYPE(velmorix::Instant)

namespace {

using Entries = std::vector<MemberMenuEntry>;

// Joins labels in the order the menu returns them, so one string comparison covers wording, choice
// and order. An empty menu gives an empty string.
QString names(const Entries &entries) {
    QStringList out;
    for (const MemberMenuEntry entry : entries)
        out << labelOf(entry);
    return out.join(u", "_s);
}

} // namespace

// Qt Test runs each function once per row of its `_data` twin, so column names and types there
// must agree with the QFETCH lines.
class TestChatScreenRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void subtitle_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("word");
        // Russian picks the noun form by the last digit, unless the last two digits are 11 to 14:
        // 21 and 101 take the singular.
        for (const qint64 n : {1, 21, 101})
            QTest::addRow("%lld", n) << n << u"участник"_s;
        for (const qint64 n : {2, 3, 4, 22, 104})
            QTest::addRow("%lld", n) << n << u"участника"_s;
        // 11, 12, 14, 111 and 114 end in digits that would otherwise select one of the two forms
        // above; the teens rule overrides them.
        for (const qint64 n : {0, 5, 11, 12, 14, 111, 114})
            QTest::addRow("%lld", n) << n << u"участников"_s;
    }
    void subtitle() {
        QFETCH(qint64, count);
        QFETCH(QString, word);
        GroupChatDetails details;
        details.memberCount = count;
        QCOMPARE(identitySubtitle(details), QString::number(count) + u' ' + word);
        // The count is still set here, so this also proves that the public label replaces the
        // member count.
        details.accessType = u"public"_s;
        QCOMPARE(identitySubtitle(details), u"Публичная"_s);
    }

    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("empty") << QString() << u"?"_s;
        QTest::newRow("blank") << u"   "_s << u"?"_s;
        QTest::newRow("one word") << u"анна"_s << u"АН"_s;
        QTest::newRow("one letter") << u"я"_s << u"Я"_s;
        QTest::newRow("two words") << u"анна петрова"_s << u"АП"_s;
        // Only the first two words count: the third, "Петрова", adds nothing to "АМ".
        QTest::newRow("three words") << u"Анна Мария Петрова"_s << u"АМ"_s;
        QTest::newRow("extra blanks") << u"  Анна    Петрова "_s << u"АП"_s;
        // The thumb and its skin tone are two code points, four UTF-16 units, but one visible
        // character. Cutting by QChar would split it; here it stays whole and the "x" after it is
        // upper-cased.
        QTest::newRow("emoji word") << u"👍🏽x"_s << u"👍🏽X"_s;
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(initialsOf(name), initials);
    }

    void memberMenuTable_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("guest");
        QTest::addColumn<int>("removeFlag"); // -1 none, 0 false, 1 true
        QTest::addColumn<bool>("self");
        QTest::addColumn<bool>("owner"); // viewer is the owner, else a bare member
        QTest::addColumn<QString>("entries");
        const QString all = u"Сделать администратором, Сделать владельцем, Исключить"_s;
        QTest::newRow("owner sees member") << u"member"_s << false << -1 << false << true << all;
        QTest::newRow("owner sees admin")
            << u"admin"_s << false << -1 << false << true
            << u"Снять администратора, Сделать владельцем, Исключить"_s;
        QTest::newRow("owner row without remove")
            << u"owner"_s << false << -1 << false << true << QString();
        QTest::newRow("owner row with remove true")
            << u"owner"_s << false << 1 << false << true << u"Исключить"_s;
        // A per-member answer outranks the group capability: `removeMembers` is true for this
        // viewer, yet the removal entry disappears.
        QTest::newRow("remove false beats removeMembers")
            << u"member"_s << false << 0 << false << true
            << u"Сделать администратором, Сделать владельцем"_s;
        QTest::newRow("guest") << u"member"_s << true << -1 << false << true << u"Исключить"_s;
        // A guest is not offered promotion or ownership, but one who is already an admin can still
        // be demoted.
        QTest::newRow("guest admin")
            << u"admin"_s << true << -1 << false << true << u"Снять администратора, Исключить"_s;
        QTest::newRow("self") << u"owner"_s << false << 1 << true << true << QString();
        QTest::newRow("bare member viewer")
            << u"member"_s << false << -1 << false << false << QString();
        // The per-member flag also works the other way, granting removal to a viewer with no group
        // capability.
        QTest::newRow("remove true for bare viewer")
            << u"member"_s << false << 1 << false << false << u"Исключить"_s;
    }
    void memberMenuTable() {
        QFETCH(QString, role);
        QFETCH(bool, guest);
        QFETCH(int, removeFlag);
        QFETCH(bool, self);
        QFETCH(bool, owner);
        QFETCH(QString, entries);
        ChatMember member;
        member.userId = u"u2"_s;
        member.role = role;
        member.guest = guest;
        // With -1 the field stays as constructed, so the menu has to fall back on role and
        // capabilities.
        if (removeFlag >= 0)
            member.mayBeRemoved = removeFlag == 1;
        GroupCapabilities caps;
        if (owner) {
            caps.manageAdmins = true;
            caps.transferOwnership = true;
            caps.removeMembers = true;
        }
        QCOMPARE(names(memberMenu(member, self, caps)), entries);
    }

    void plausible_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("plausible");
        QTest::newRow("plain") << u"a@b.c"_s << true;
        QTest::newRow("trimmed") << u"  guest@mail.example "_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no at") << u"guest.mail"_s << false;
        QTest::newRow("at first") << u"@mail.ru"_s << false;
        QTest::newRow("at last") << u"guest@"_s << false;
        QTest::newRow("no dot") << u"guest@mail"_s << false;
        // A dot must follow the at sign with at least one character between them, and must not end
        // the address.
        QTest::newRow("dot right after at") << u"guest@.ru"_s << false;
        QTest::newRow("ends with dot") << u"guest@mail.ru."_s << false;
        // The dot in the local part does not count; only the part after the at sign is searched.
        QTest::newRow("dot before at only") << u"a.b@mail"_s << false;
    }
    void plausible() {
        QFETCH(QString, email);
        QFETCH(bool, plausible);
        QCOMPARE(guestEmailPlausible(email), plausible);
    }
};

QTEST_GUILESS_MAIN(TestChatScreenRules)
#include "test_chat_screen_rules.moc"
