// A local backend for trying the app: the fake backend of the tests on a
// fixed loopback port, with two demo accounts. One-time codes it "mails" are
// printed here instead. Accounts, workspaces and sessions are kept in a
// SQLite file ("--state <path>"), so a signed-in app stays signed in across
// restarts.

#include "dev_backend_store.h"

#include "core/errors.h"
#include "support/fake_auth_backend.h"
#include "support/fake_backend.h"
#include "support/fake_gifs_backend.h"
#include "support/fake_uploads_backend.h"
#include "support/fake_workspaces_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

constexpr quint16 port = 8787;
const QString demoEmail = u"demo@velmorix.local"_s;
const QString newcomerEmail = u"new@velmorix.local"_s;
const QString demoPassword = u"demo-password"_s;

void say(const QString &line) {
    std::printf("[devbackend] %s\n", qPrintable(line));
    std::fflush(stdout);
}

// Prints every code that is new since the last look.
class CodePrinter final {
public:
    explicit CodePrinter(test::FakeAuthBackend &auth)
        : m_auth(auth) {}

    void watch(const QString &email) {
        const QString key = email.trimmed().toLower();
        if (!key.isEmpty() && !m_emails.contains(key))
            m_emails.append(key);
    }

    void printNew() {
        for (const QString &email : std::as_const(m_emails)) {
            const auto code = m_auth.lastCode(email);
            if (code && m_printed.value(email) != *code) {
                m_printed.insert(email, *code);
                say(u"code for %1: %2"_s.arg(email, *code));
            }
        }
    }

private:
    test::FakeAuthBackend &m_auth;
    QStringList m_emails;
    QHash<QString, QString> m_printed;
};

void seedDemoAccounts(test::FakeAuthBackend &auth) {
    auth.addDemoAccount(demoEmail, demoPassword, u"Демо Пользователь"_s, u"ws-demo"_s);
    auth.account(demoEmail).workspaces.first().name = u"Демо"_s;
    auth.addDemoAccount(newcomerEmail, demoPassword, u"Новый Пользователь"_s);
    auth.account(newcomerEmail).workspaces.clear();
}

Json snapshotOf(const test::FakeAuthBackend &auth, const test::FakeWorkspacesBackend &workspaces,
                const test::FakeUploadsBackend &uploads) {
    return Json{{"auth", auth.snapshot()},
                {"workspaces", workspaces.snapshot()},
                {"uploads", uploads.snapshot()}};
}

// Writes the state once the current request has been answered; requests
// that arrive together are saved together.
class StateSaver final {
public:
    StateSaver(DevBackendStore &store, const test::FakeAuthBackend &auth,
               const test::FakeWorkspacesBackend &workspaces,
               const test::FakeUploadsBackend &uploads)
        : m_store(store)
        , m_auth(auth)
        , m_workspaces(workspaces)
        , m_uploads(uploads) {}

    void schedule() {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, [this] { saveNow(); });
    }

    void saveNow() {
        m_pending = false;
        try {
            m_store.save(snapshotOf(m_auth, m_workspaces, m_uploads));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "[devbackend] cannot save the state: %s\n", e.what());
        }
    }

private:
    DevBackendStore &m_store;
    const test::FakeAuthBackend &m_auth;
    const test::FakeWorkspacesBackend &m_workspaces;
    const test::FakeUploadsBackend &m_uploads;
    bool m_pending = false;
};

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    // Also names the default state folder; no organisation, so that it is
    // "$XDG_DATA_HOME/velmorix-devbackend".
    QCoreApplication::setApplicationName(u"velmorix-devbackend"_s);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption stateOption(
        u"state"_s, u"The SQLite file that keeps accounts and sessions."_s, u"path"_s);
    parser.addOption(stateOption);
    parser.process(app);
    const QString statePath =
        parser.isSet(stateOption) ? parser.value(stateOption) : DevBackendStore::defaultPath();

    std::unique_ptr<DevBackendStore> store;
    Json saved;
    try {
        store = std::make_unique<DevBackendStore>(statePath);
        saved = store->load();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "[devbackend] cannot read the state in %s: %s\n",
                     qPrintable(statePath), e.what());
        return 1;
    }

    test::FakeBackend backend(port, nullptr);
    if (backend.port() == 0) {
        std::fprintf(stderr, "[devbackend] cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    test::FakeAuthBackend auth(backend);
    test::FakeWorkspacesBackend workspaces(backend, auth);
    // Uploaded files live beside the state file, readable by their owner only.
    const auto account = [&auth](const test::RecordedRequest &r) { return auth.accountOf(r); };
    test::FakeUploadsBackend uploads(backend, account,
                                     QFileInfo(store->path()).absolutePath() + u"/uploads"_s);
    test::FakeGifsBackend gifs(backend, account);

    StateSaver saver(*store, auth, workspaces, uploads);
    if (saved.empty()) {
        seedDemoAccounts(auth);
        saver.saveNow();
    } else {
        try {
            if (const Json *state = findField(saved, "auth"))
                auth.restore(*state);
            if (const Json *state = findField(saved, "workspaces"))
                workspaces.restore(*state);
            if (const Json *state = findField(saved, "uploads"))
                uploads.restore(*state);
        } catch (const FormatException &e) {
            // Left untouched so that nothing is lost; the user decides.
            std::fprintf(stderr,
                         "[devbackend] the state in %s is damaged (%s); remove the file "
                         "to start afresh\n",
                         qPrintable(statePath), e.what());
            return 1;
        }
    }

    CodePrinter codes(auth);
    codes.watch(demoEmail);
    codes.watch(newcomerEmail);
    // Requests are announced before they are answered: look for new codes
    // once the answer is made.
    QObject::connect(&backend, &test::FakeBackend::requestReceived, &app,
                     [&codes, &saver](const test::RecordedRequest &request) {
                         // Only reads are GET; anything else may have changed the state.
                         if (request.method != "GET")
                             saver.schedule();
                         try {
                             if (auto email = stringField(request.json(), "email"))
                                 codes.watch(*email);
                         } catch (const std::exception &) {
                         }
                         QTimer::singleShot(0, [&codes] { codes.printNew(); });
                     });

    say(u"listening on %1"_s.arg(backend.baseUrl().toString()));
    say(u"state kept in %1"_s.arg(store->path()));
    say(u"with a workspace:    %1 / %2"_s.arg(demoEmail, demoPassword));
    say(u"without a workspace: %1 / %2"_s.arg(newcomerEmail, demoPassword));
    say(u"one-time codes are printed here"_s);
    return QCoreApplication::exec();
}
