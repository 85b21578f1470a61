// A local backend for trying the app: the fake backend of the tests on a
// fixed loopback port, with two demo accounts. One-time codes it "mails" are
// printed here instead.

#include "support/fake_auth_backend.h"
#include "support/fake_backend.h"
#include "support/fake_workspaces_backend.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

constexpr quint16 port = 8787;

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

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);

    test::FakeBackend backend(port, nullptr);
    if (backend.port() == 0) {
        std::fprintf(stderr, "[devbackend] cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    test::FakeAuthBackend auth(backend);
    test::FakeWorkspacesBackend workspaces(backend, auth);

    const QString demoEmail = u"demo@velmorix.local"_s;
    const QString newcomerEmail = u"new@velmorix.local"_s;
    const QString password = u"demo-password"_s;
    auth.addDemoAccount(demoEmail, password, u"Демо Пользователь"_s, u"ws-demo"_s);
    auth.account(demoEmail).workspaces.first().name = u"Демо"_s;
    auth.addDemoAccount(newcomerEmail, password, u"Новый Пользователь"_s);
    auth.account(newcomerEmail).workspaces.clear();

    CodePrinter codes(auth);
    codes.watch(demoEmail);
    codes.watch(newcomerEmail);
    // Requests are announced before they are answered: look for new codes
    // once the answer is made.
    QObject::connect(&backend, &test::FakeBackend::requestReceived, &app,
                     [&codes](const test::RecordedRequest &request) {
                         try {
                             if (auto email = stringField(request.json(), "email"))
                                 codes.watch(*email);
                         } catch (const std::exception &) {
                         }
                         QTimer::singleShot(0, [&codes] { codes.printNew(); });
                     });

    say(u"listening on %1"_s.arg(backend.baseUrl().toString()));
    say(u"with a workspace:    %1 / %2"_s.arg(demoEmail, password));
    say(u"without a workspace: %1 / %2"_s.arg(newcomerEmail, password));
    say(u"one-time codes are printed here"_s);
    return QCoreApplication::exec();
}
