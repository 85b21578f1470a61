// The invite link grammar and the links reaching the app through its link source.
#include "core/channels/app_link_source.h"
#include "features/workspace/data/invite_links.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Mixes the kinds of character a token may hold: 26 lowercase letters, 10 capitals, 4 digits and
// the closing "_-Z" make 43.
const QString token43 = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-Z"_s;

} // namespace

// Lets a QVariant hold the link, which value<InviteLink>() on the spy's arguments relies on. The
// macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(velmorix::InviteLink)

class TestInviteLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this first and then runs grammar() once per row. Column names and types must
    // match the QFETCH lines there.
    void grammar_data() {
        QTest::addColumn<QString>("link");
        // The web domain whose https links count. Empty leaves just the custom scheme.
        QTest::addColumn<QString>("domain");
        // "" no link; otherwise the kind name, and "malformed" for a bad token.
        QTest::addColumn<QString>("kind");
        // Not checked when kind is empty, since grammar() returns before reading it.
        QTest::addColumn<bool>("wellFormed");
        // The 42 and 44 character rows are cut from or added to this literal, so a changed length
        // would quietly alter what they test.
        QCOMPARE(token43.size(), 43);
        const QString d = u"velmorix.app"_s;
        QTest::newRow("scheme workspace")
            << u"velmorix://invite/"_s + token43 << d << u"workspace"_s << true;
        QTest::newRow("scheme group")
            << u"velmorix://chat-invite/"_s + token43 << d << u"group"_s << true;
        QTest::newRow("scheme without web domain")
            << u"velmorix://invite/"_s + token43 << QString() << u"workspace"_s << true;
        // A bad token does not hide the kind: the link is still returned, but reports itself as
        // not well formed, so the app can show a broken invitation.
        QTest::newRow("42 characters")
            << u"velmorix://invite/"_s + token43.left(42) << d << u"workspace"_s << false;
        QTest::newRow("44 characters")
            << u"velmorix://invite/"_s + token43 + u'x' << d << u"workspace"_s << false;
        // 42 characters plus '=' make 43 again, so the length is right and the character alone is
        // at fault.
        QTest::newRow("equals sign")
            << u"velmorix://invite/"_s + token43.left(42) + u'=' << d << u"workspace"_s << false;
        QTest::newRow("other kind word")
            << u"velmorix://join/"_s + token43 << d << QString() << false;
        QTest::newRow("two segments")
            << u"velmorix://invite/"_s + token43 + u"/x"_s << d << QString() << false;
        // Web links carry the token in the fragment, which browsers do not send to the server. The
        // same token in the path is refused further down.
        QTest::newRow("web group on subdomain")
            << u"https://go.velmorix.app/chat-invite#"_s + token43 << d << u"group"_s << true;
        QTest::newRow("web on the domain, upper case")
            << u"https://VELMORIX.app/invite#"_s + token43 << d << u"workspace"_s << true;
        QTest::newRow("web token in the path")
            << u"https://velmorix.app/invite/"_s + token43 << d << QString() << false;
        // A subdomain needs a dot before the domain: go.velmorix.app matches, while this host
        // merely shares the ending.
        QTest::newRow("web host only ends with the domain")
            << u"https://evilvelmorix.app/invite#"_s + token43 << d << QString() << false;
        QTest::newRow("web trailing-dot host")
            << u"https://velmorix.app./invite#"_s + token43 << d << QString() << false;
        QTest::newRow("web two segments")
            << u"https://velmorix.app/x/invite#"_s + token43 << d << QString() << false;
        // A suffix check built as a dot plus the domain would shrink to "." here and match this
        // host, so the empty domain needs its own refusal.
        QTest::newRow("web with an empty domain")
            << u"https://velmorix.app./invite#"_s + token43 << QString() << QString() << false;
        QTest::newRow("web over http")
            << u"http://velmorix.app/invite#"_s + token43 << d << QString() << false;
        QTest::newRow("foreign scheme")
            << u"mailto://invite/"_s + token43 << d << QString() << false;
        QTest::newRow("web malformed token")
            << u"https://velmorix.app/chat-invite#short"_s << d << u"group"_s << false;
    }
    void grammar() {
        QFETCH(QString, link);
        QFETCH(QString, domain);
        QFETCH(QString, kind);
        QFETCH(bool, wellFormed);
        const auto parsed = InviteLinks::linkFrom(QUrl(link), domain);
        if (kind.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(inviteKindName(parsed->kind), kind);
        QCOMPARE(parsed->isWellFormed(), wellFormed);
        if (wellFormed)
            QCOMPARE(parsed->token, token43);
    }

    void theSourceFeedsTheLinks() {
        AppLinkSource source;
        // Delivered as the initial link before InviteLinks exists, so it has to wait in the source
        // until takeInitial() asks for it.
        source.deliver(QUrl(u"velmorix://chat-invite/"_s + token43), true);
        // Mixed case on purpose: the lowercase app.velmorix.app below must still match.
        InviteLinks links(&source, u"Velmorix.App"_s);
        QSignalSpy spy(&links, &InviteLinks::links);
        source.deliver(QUrl(u"https://www.example.org/invite#"_s + token43), false);
        source.deliver(QUrl(u"https://app.velmorix.app/invite#"_s + token43), false);
        // The example.org link is filtered out and the initial link is not signalled, which leaves
        // the one workspace link.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).value<InviteLink>(), (InviteLink{InviteKind::workspace, token43}));
        QCOMPARE(links.takeInitial(), std::optional(InviteLink{InviteKind::group, token43}));
        // Taking the initial link consumes it, so the same invitation is not opened twice.
        QVERIFY(!links.takeInitial());
    }
};

QTEST_GUILESS_MAIN(TestInviteLinks)
#include "test_invite_links.moc"
