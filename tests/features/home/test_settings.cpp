// The settings overview's rules, and deleting the account through the real
// auth repository against the auth fake: every way the flow can end.
#include "features/auth/domain/auth_state.h"
#include "features/home/data/account_deletion.h"
#include "features/home/domain/settings_rules.h"
#include "features/home/presentation/settings_pane_state.h"
#include "shell/app_state_fixture.h"
#include "support/await_task.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// A null argument leaves its key out of the JSON, which differs from a blank string: that one is
// present and has to be recognised as empty by the rules.
std::optional<WorkspaceUser> person(const char *name, const char *email, const char *job) {
    Json json{{"id", "u-1"}};
    if (name)
        json["displayName"] = name;
    if (email)
        json["email"] = email;
    if (job)
        json["jobTitle"] = job;
    return WorkspaceUser::fromJson(json);
}

AuthUser sessionUser(std::optional<QString> name, std::optional<QString> email) {
    AuthUser user;
    user.id = u"u-1"_s;
    user.displayName = std::move(name);
    user.email = std::move(email);
    return user;
}

// hasWorkspace must be set along with the name, since a context without it yields no workspace
// item, as noWorkspaceNoItem checks.
SessionContext contextIn(std::optional<QString> workspaceName, QString role) {
    SessionContext context;
    context.hasWorkspace = true;
    context.workspace.name = std::move(workspaceName);
    context.role = std::move(role);
    return context;
}

// Finishes without suspending; it wraps a ready value in the task type that the deletion flow
// awaits.
QCoro::Task<bool> answerBool(bool value) {
    co_return value;
}

// An empty optional stands for a cancelled prompt, which is not the same as an empty string typed
// by the user.
QCoro::Task<std::optional<QString>> answerText(std::optional<QString> value) {
    co_return value;
}

} // namespace

// The header and workspace item tests call plain functions on hand-made values. The menu and
// deletion tests start a whole app state from a stored session, wait until it is authenticated,
// and dispose of it at the end.
class TestSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headerFallsBack() {
        // The profile first, then the session's user.
        auto header = settingsHeader(person("  Анна  ", "ann@x", " Дизайнер "),
                                     sessionUser(u"Другое"_s, u"other@x"_s));
        // The profile wins although the session user has other values, and blanks around its name
        // and job title are trimmed.
        QCOMPARE(header.name, u"Анна"_s);
        QCOMPARE(header.jobTitle, u"Дизайнер"_s);
        QCOMPARE(header.email, u"ann@x"_s);

        // Each field falls back separately. A name made of blanks counts as missing, so the
        // session's name is used; the job title has no second source and stays empty.
        header = settingsHeader(person(" ", nullptr, nullptr), sessionUser(u"Борис"_s, u"b@x"_s));
        QCOMPARE(header.name, u"Борис"_s);
        QCOMPARE(header.email, u"b@x"_s);
        QCOMPARE(header.jobTitle, QString());

        // Nobody named anywhere: the product's words, initials from the e-mail.
        header = settingsHeader(std::nullopt, sessionUser(std::nullopt, u"zoe@x"_s));
        QCOMPARE(header.name, u"Аккаунт Velmorix"_s);
        QCOMPARE(header.initials, sessionUser(std::nullopt, u"zoe@x"_s).initials());
        QVERIFY(header.initials != u"?"_s);
        // The question mark is left for the case with neither a profile nor a session user.
        QCOMPARE(settingsHeader(std::nullopt, std::nullopt).initials, u"?"_s);
    }

    void workspaceItemTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("roleWord");
        // The badge is the first letter of the trimmed name in upper case, while the name keeps
        // its own case: "  акме " is shown as "акме" with the badge "А".
        QTest::newRow("owner") << "  акме "
                               << "owner"
                               << "акме"
                               << "А"
                               << "Владелец";
        QTest::newRow("admin") << "Acme"
                               << "admin"
                               << "Acme"
                               << "A"
                               << "Администратор";
        QTest::newRow("member") << "Acme"
                                << "member"
                                << "Acme"
                                << "A"
                                << "Участник";
        QTest::newRow("guest") << "Acme"
                               << "guest"
                               << "Acme"
                               << "A"
                               << "Гость";
        QTest::newRow("no role") << "Acme"
                                 << ""
                                 << "Acme"
                                 << "A"
                                 << "Рабочее пространство";
        // A role with no known word is shown as it came, not hidden or replaced by the general
        // label.
        QTest::newRow("unknown role") << "Acme"
                                      << "auditor"
                                      << "Acme"
                                      << "A"
                                      << "auditor";
        QTest::newRow("empty name") << "   "
                                    << "member"
                                    << "Пространство"
                                    << "V"
                                    << "Участник";
        // The rocket takes two UTF-16 units, so a badge cut after the first QChar would hold half
        // a character.
        QTest::newRow("emoji first") << "🚀 Ракета"
                                     << "member"
                                     << "🚀 Ракета"
                                     << "🚀"
                                     << "Участник";
    }
    void workspaceItemTexts() {
        QFETCH(QString, name);
        QFETCH(QString, role);
        QFETCH(QString, shownName);
        QFETCH(QString, badge);
        QFETCH(QString, roleWord);
        const SessionContext context = contextIn(name, role);
        const auto item = workspaceItem(&context);
        QVERIFY(item);
        QCOMPARE(item->name, shownName);
        QCOMPARE(item->badge, badge);
        QCOMPARE(item->role, roleWord);
    }

    void noWorkspaceNoItem() {
        // A context without a workspace and no context at all must both give no item.
        SessionContext context;
        QVERIFY(!workspaceItem(&context));
        QVERIFY(!workspaceItem(nullptr));
    }

    // "Участники" only with the capability to read members.
    void membersByCapability_data() {
        QTest::addColumn<bool>("owner");
        QTest::newRow("owner") << true;
        QTest::newRow("member") << false;
    }
    void membersByCapability() {
        QFETCH(bool, owner);
        AppStateFixture fixture;
        if (!owner) {
            // Taken by reference and changed before the session is stored, so the sign-in sees the
            // new role. The single capability left does not cover reading members.
            auto &workspace = fixture.auth.account(AppStateFixture::demoEmail).workspaces.first();
            workspace.role = u"member"_s;
            workspace.capabilities = {u"workspace.invites.read"_s};
        }
        fixture.storeSessionOf(AppStateFixture::demoEmail);
        fixture.state->initState();
        // Signing in from the stored session is asynchronous, and the menu depends on the
        // capabilities it brings.
        QVERIFY(runUntil(
            [&] { return std::holds_alternative<Authenticated>(fixture.state->auth()->state()); }));
        SettingsPaneState settings;
        settings.setAuth(fixture.state->auth());
        QStringList sections;
        for (const QVariant &item : settings.menu())
            sections << item.toMap().value(u"section"_s).toString();
        // The comparison covers order as well: the four fixed sections come first and members is
        // added last.
        QStringList expected{u"profile"_s, u"password"_s, u"notifications"_s, u"appearance"_s};
        if (owner)
            expected << u"members"_s;
        QCOMPARE(sections, expected);
        QCOMPARE(settings.name(), u"Демо Пользователь"_s);
        QCOMPARE(settings.workspaceRole(), owner ? u"Владелец"_s : u"Участник"_s);

        SettingsPaneState signedOut;
        // Without an auth repository the pane still offers the four fixed sections and falls back
        // to the general account name.
        QCOMPARE(signedOut.menu().size(), 4);
        QCOMPARE(signedOut.name(), u"Аккаунт Velmorix"_s);
        QVERIFY(!signedOut.hasWorkspace());
        fixture.state->dispose();
    }

    void deletion_data() {
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("stale");       // the sign-in is older than the window
        QTest::addColumn<QString>("password"); // "-": the prompt is cancelled
        QTest::addColumn<int>("deletes");
        QTest::addColumn<int>("signIns");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("deleted");
        // Without the confirmation nothing is sent at all, not even a first attempt.
        QTest::newRow("cancelled") << false << false << "" << 0 << 0 << "" << false;
        QTest::newRow("fresh sign-in") << true << false << "" << 1 << 0 << "" << true;
        // The first DELETE is refused because the sign-in is too old, and only then is the
        // password asked for. Cancelling leaves one delete, no sign-in and no toast.
        QTest::newRow("prompt cancelled") << true << true << "-" << 1 << 0 << "" << false;
        // An empty password is treated like a cancelled prompt, so it does not cost a failing
        // sign-in.
        QTest::newRow("empty password") << true << true << "" << 1 << 0 << "" << false;
        // The sign-in with "nope" fails, so the deletion is not tried again: one delete, one
        // sign-in, one toast, and the account stays.
        QTest::newRow("wrong password")
            << true << true << "nope" << 1 << 1 << "Неверная почта или пароль" << false;
        // The password must be sent exactly as typed, since trimming to "secret" would fail. The
        // refused delete, the new sign-in and the repeated delete make two deletes and one
        // sign-in.
        QTest::newRow("blanks kept") << true << true << "  secret  " << 2 << 1 << "" << true;
    }
    void deletion() {
        QFETCH(bool, confirmed);
        QFETCH(bool, stale);
        QFETCH(QString, password);
        QFETCH(int, deletes);
        QFETCH(int, signIns);
        QFETCH(QString, toast);
        QFETCH(bool, deleted);
        AppStateFixture fixture;
        const QString email = u"spaced@velmorix.local"_s;
        fixture.auth.addDemoAccount(email, u"  secret  "_s, u"С пробелами"_s, u"ws-demo"_s);
        // The clock is moved on by six minutes below, one more than this window, so a stale row's
        // first attempt is refused.
        fixture.auth.deletionSignInWindow = std::chrono::minutes(5);
        fixture.storeSessionOf(email);
        fixture.state->initState();
        AuthRepository *auth = fixture.state->auth();
        QVERIFY(runUntil([&] { return std::holds_alternative<Authenticated>(auth->state()); }));
        if (stale)
            fixture.clock.advance(std::chrono::minutes(6));
        // Counted after start-up, so the later difference holds only the sign-ins made by the
        // deletion flow.
        const int signInsBefore =
            int(fixture.backend.requestsTo("POST", u"/v1/auth/email/password"_s).size());

        QStringList toasts;
        int asked = 0;
        AccountDeletion::Ports ports;
        ports.confirm = [confirmed] { return answerBool(confirmed); };
        ports.askPassword = [&asked, password] {
            ++asked;
            // "-" becomes an empty optional, the cancelled prompt, while "" is passed on as a
            // typed but empty password.
            return answerText(password == u"-" ? std::nullopt : std::optional(password));
        };
        ports.failureToast = [&toasts](const QString &text) { toasts << text; };
        ports.shown = [] { return true; };
        awaitTask(AccountDeletion::run(auth, std::move(ports)));

        QCOMPARE(fixture.backend.requestsTo("DELETE", u"/v1/account"_s).size(), deletes);
        // The prompt appears only when a confirmed deletion is refused as stale, and just once: a
        // wrong password does not bring it back.
        QCOMPARE(asked, stale && confirmed ? 1 : 0);
        QCOMPARE(int(fixture.backend.requestsTo("POST", u"/v1/auth/email/password"_s).size()) -
                     signInsBefore,
                 signIns);
        // Comparing the whole list also catches a repeated toast and one shown after a
        // cancellation.
        QCOMPARE(toasts, toast.isEmpty() ? QStringList() : QStringList{toast});
        // Both sides must agree: a deleted account signs the user out here and is gone from the
        // fake, while every other ending keeps the session and the account.
        QCOMPARE(std::holds_alternative<Unauthenticated>(auth->state()), deleted);
        QCOMPARE(fixture.auth.hasAccount(email), !deleted);
        fixture.state->dispose();
    }
};

// Unlike the guiless main, this one creates a GUI application when the Qt GUI or widgets module is
// linked.
QTEST_MAIN(TestSettings)
#include "test_settings.moc"
