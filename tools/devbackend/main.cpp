// A local backend for trying the app: the fake backend of the tests on a
// fixed loopback port, with three demo accounts and chats between two of
// them, socket tickets, the realtime hub and the server configuration.
// One-time codes it "mails" are printed here instead. Accounts, workspaces,
// sessions, chats and conversations are kept in a SQLite file ("--state
// <path>"), so a signed-in app stays signed in and its history stays across
// restarts. "--port <n>" listens elsewhere than 8787 and "--media-port <n>"
// elsewhere than 8788 for calls; "--bulk-chats <n>" tops
// the demo account up to n chats (the start-up bench's long list);
// "--load-users <n>" and "--long-chat <n>" add the accounts and the long
// conversation that the load generator drives.

#include "demo_attachments.h"
#include "demo_composer.h"
#include "demo_content_data.h"
#include "demo_data.h"
#include "demo_gazebos.h"
#include "demo_guests.h"
#include "demo_history.h"
#include "demo_home_data.h"
#include "demo_load.h"
#include "demo_message_actions.h"
#include "demo_threads.h"
#include "dev_account_rules.h"
#include "dev_backend_store.h"
#include "dev_google_identity.h"
#include "dev_links.h"
#include "dev_media_server.h"
#include "dev_state.h"

#include "core/errors.h"
#include "fakes/chats_live_relay.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/fake_gifs_backend.h"
#include "fakes/fake_invites_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_recording_files.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_uploads_backend.h"
#include "fakes/fake_workspaces_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

constexpr quint16 defaultPort = 8787;

void say(const QString &line) {
    std::printf("[devbackend] %s\n", qPrintable(line));
    std::fflush(stdout);
}

// Serves the sound of recorded sessions over TLS with the certificate the
// build made; none without one.
std::unique_ptr<test::FakeRecordingFiles> startRecordingFiles() {
    QFile certFile(QStringLiteral(VELMORIX_DEV_TLS_CERT));
    QFile keyFile(QStringLiteral(VELMORIX_DEV_TLS_KEY));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return nullptr;
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return nullptr;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    auto files =
        std::make_unique<test::FakeRecordingFiles>(test::FakeGazebosBackend::sessionAudio(), tls);
    return files->port() ? std::move(files) : nullptr;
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

// Writes saves on a thread of its own, through a connection of its own, in
// the order they were taken: a commit, and the checkpoint that now and then
// waits for the disk, no longer hold up the requests behind it.
class StoreWriter final {
public:
    StoreWriter(QString path, std::function<void()> failed)
        : m_path(std::move(path))
        , m_failed(std::move(failed)) {
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    ~StoreWriter() {
        // The connection is closed on the thread that used it.
        QMetaObject::invokeMethod(
            &m_context, [this] { m_store.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    StoreWriter(const StoreWriter &) = delete;
    StoreWriter &operator=(const StoreWriter &) = delete;

    void write(DevBackendStore::Changes changes) {
        QMetaObject::invokeMethod(
            &m_context,
            [this, changes = std::move(changes)] {
                try {
                    if (!m_store)
                        m_store = std::make_unique<DevBackendStore>(m_path);
                    m_store->commit(changes);
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "[devbackend] cannot save the state: %s\n", e.what());
                    QMetaObject::invokeMethod(qApp, m_failed, Qt::QueuedConnection);
                }
            },
            Qt::QueuedConnection);
    }

    // Returns once every save handed over is written.
    void wait() {
        QMetaObject::invokeMethod(
            &m_context, [] {}, Qt::BlockingQueuedConnection);
    }

private:
    const QString m_path;
    const std::function<void()> m_failed;
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<DevBackendStore> m_store; // used on m_thread only
};

// Writes what changed once the current request has been answered; requests
// that arrive together are saved together, in one transaction. Message
// traffic waits a few milliseconds more: under a stream of sends each
// transaction then carries several, and the rows they share (the chat's,
// the counters, the members' log counters) are written once. Until
// writeInBackground, saves are written before saveNow returns.
class StateSaver final {
public:
    explicit StateSaver(demo::DevState &state)
        : m_state(state) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { saveNow(); });
    }

    void writeInBackground(const QString &path) {
        m_writer = std::make_unique<StoreWriter>(path, [this] { m_state.forgetWritten(); });
    }

    void schedule(bool everything) {
        m_everything = m_everything || everything;
        const int delay = everything ? 0 : messageDelayMs;
        // A pending save is moved earlier, never later.
        if (!m_timer.isActive() || m_timer.remainingTime() > delay)
            m_timer.start(delay);
    }

    void saveNow() {
        m_timer.stop();
        const bool everything = std::exchange(m_everything, false);
        try {
            if (!m_writer) {
                m_state.save(everything);
                return;
            }
            DevBackendStore::Changes changes = m_state.take(everything);
            if (!changes.isEmpty())
                m_writer->write(std::move(changes));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "[devbackend] cannot save the state: %s\n", e.what());
        }
    }

    // Saves what waits and returns once it is written.
    void finish() {
        saveNow();
        if (m_writer)
            m_writer->wait();
    }

private:
    static constexpr int messageDelayMs = 10;

    demo::DevState &m_state;
    QTimer m_timer;
    bool m_everything = false;
    std::unique_ptr<StoreWriter> m_writer;
};

// On SIGINT or SIGTERM (Ctrl+C, scripts/run stopping the backend) a save
// still waiting is written before the signal ends the process as it did
// before. The handler only writes the signal's number to a socket pair, all
// it may safely do; the event loop does the rest.
class SaveOnSignal final {
public:
    explicit SaveOnSignal(StateSaver &saver) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_fds) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(s_fds[1], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [&saver] {
            unsigned char signal = 0;
            if (::read(s_fds[1], &signal, 1) != 1)
                return;
            saver.finish();
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        });
        struct sigaction action {};
        action.sa_handler = [](int signal) {
            const auto byte = static_cast<unsigned char>(signal);
            [[maybe_unused]] const auto written = ::write(s_fds[0], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }

private:
    static inline int s_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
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
        u"state"_s, u"The SQLite file that keeps accounts, sessions and chats."_s, u"path"_s);
    parser.addOption(stateOption);
    const QCommandLineOption portOption(u"port"_s, u"The loopback port to listen on."_s, u"port"_s,
                                        QString::number(defaultPort));
    parser.addOption(portOption);
    const QCommandLineOption mediaPortOption(
        u"media-port"_s, u"The loopback port of the media server."_s, u"port"_s, u"8788"_s);
    parser.addOption(mediaPortOption);
    const QCommandLineOption bulkOption(
        u"bulk-chats"_s, u"Tops the demo account up to this many chats."_s, u"count"_s, u"0"_s);
    parser.addOption(bulkOption);
    const QCommandLineOption loadUsersOption(
        u"load-users"_s, u"Adds this many load-test accounts with a direct chat each."_s,
        u"count"_s, u"0"_s);
    parser.addOption(loadUsersOption);
    const QCommandLineOption longChatOption(
        u"long-chat"_s, u"Tops a group of the demo and load accounts up to this many messages."_s,
        u"count"_s, u"0"_s);
    parser.addOption(longChatOption);
    parser.process(app);
    const auto countOf = [&parser](const QCommandLineOption &option) {
        bool ok = false;
        const int count = parser.value(option).toInt(&ok);
        if (!ok || count < 0) {
            std::fprintf(stderr, "[devbackend] not a count: %s\n",
                         qPrintable(parser.value(option)));
            return -1;
        }
        return count;
    };
    const int bulkChats = countOf(bulkOption);
    const int loadUsers = countOf(loadUsersOption);
    const int longChat = countOf(longChatOption);
    if (bulkChats < 0 || loadUsers < 0 || longChat < 0)
        return 1;
    const auto portOf = [&parser](const QCommandLineOption &option) -> uint {
        bool ok = false;
        const uint port = parser.value(option).toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            std::fprintf(stderr, "[devbackend] not a port: %s\n", qPrintable(parser.value(option)));
            return 0;
        }
        return port;
    };
    const uint port = portOf(portOption);
    const uint mediaPort = portOf(mediaPortOption);
    if (port == 0 || mediaPort == 0)
        return 1;
    const QString statePath =
        parser.isSet(stateOption) ? parser.value(stateOption) : DevBackendStore::defaultPath();

    std::unique_ptr<DevBackendStore> store;
    Json saved;
    QList<Json> savedRows;
    try {
        store = std::make_unique<DevBackendStore>(statePath);
        saved = demo::DevState::loadState(*store);
        savedRows = store->loadRows();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "[devbackend] cannot read the state in %s: %s\n",
                     qPrintable(statePath), e.what());
        return 1;
    }

    test::FakeBackend backend(quint16(port), nullptr);
    backend.keepRequests = false;
    if (backend.port() == 0) {
        std::fprintf(stderr, "[devbackend] cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    test::FakeAuthBackend auth(backend);
    demo::applyAccountRules(auth);
    // Google sign-in of a build for this backend comes here.
    demo::DevGoogleIdentity google(backend, auth);
    test::FakeWorkspacesBackend workspaces(backend, auth);
    test::FakeChatsBackend chats(backend, auth);
    chats.bots.insert(demo::demoBotId, demo::demoBotName);
    test::FakeSocketHub hub(backend, auth);
    hub.setLog(say);
    test::FakePeopleBackend people(backend, auth, &hub, &chats);
    // Chat list changes reach the account's sockets in their workspace.
    test::ChatsLiveRelay relay(chats, hub);
    test::FakeInvitesBackend invites(backend, auth, &hub, &people, &chats);
    // Invitations are "mailed" here, as the one-time codes are.
    invites.onMail = [](const QString &email, const QString &link) {
        say(u"invite link for %1: %2"_s.arg(email, link));
    };
    workspaces.onDeleted(
        [&hub](const QString &workspaceId) { hub.closeWorkspace(workspaceId, 4003); });

    // Uploaded files live beside the state file, readable by their owner only.
    const auto account = [&auth](const test::RecordedRequest &r) { return auth.accountOf(r); };
    test::FakeUploadsBackend uploads(backend, account,
                                     QFileInfo(store->path()).absolutePath() + u"/uploads"_s);
    test::FakeGifsBackend gifs(backend, account);

    test::ChatsMembership membership(chats);
    test::FakeMessagesBackend messages(backend, auth, membership, &hub);
    gifs.serveSentGifs(messages);
    demo::addDemoPages(messages);
    demo::addComposerDemoPages(messages);
    demo::addDemoMedia(backend);

    messages.attachments = [&uploads](const QString &account, const QString &id) {
        return uploads.attachmentFor(account, id);
    };
    demo::acceptProfilePhotos(people, uploads);

    std::unique_ptr<demo::DevState> devState;
    std::unique_ptr<StateSaver> saver;
    try {
        if (const Json *state = findField(saved, "uploads"))
            uploads.restore(*state);
        // Also brings a file of an older version up to date.
        bool seeded = demo::loadDemoState(saved, auth, workspaces, chats);
        if (const Json *state = findField(saved, "people"))
            people.restore(*state);
        if (const Json *state = findField(saved, "invites"))
            invites.restore(*state);
        if (demo::seedAdministration(auth, people, invites))
            seeded = true;
        seeded = demo::seedGuestInvitations(auth, chats, invites) || seeded;
        if (demo::loadDemoMessages(savedRows, auth, chats, messages)) {
            // Files join the conversations when these are first seeded.
            demo::seedDemoAttachments(auth, chats, messages, uploads);
            seeded = true;
        }
        // The group's longer past comes before its threads and home rows.
        seeded = demo::seedSearchableHistory(auth, chats, messages) || seeded;
        seeded = demo::ensureDemoGroupExtras(auth, chats, messages) || seeded;
        seeded = demo::seedHomeDemoMessages(auth, chats, messages) || seeded;
        seeded = demo::seedMessageActionsDemo(auth, chats, messages) || seeded;
        seeded = demo::seedThreadsDemo(auth, chats, messages) || seeded;
        seeded = demo::seedContentDemo(auth, chats, messages, uploads, backend) || seeded;
        seeded = demo::seedBulkChats(auth, chats, bulkChats) > 0 || seeded;
        seeded = demo::seedLoadUsers(auth, chats, loadUsers) > 0 || seeded;
        seeded = demo::seedLongChat(auth, chats, messages, longChat) > 0 || seeded;
        devState = std::make_unique<demo::DevState>(
            *store,
            demo::DevState::Parts{auth, workspaces, chats, messages, &uploads, &people, &invites});
        saver = std::make_unique<StateSaver>(*devState);
        if (seeded)
            saver->saveNow();
    } catch (const FormatException &e) {
        // Left untouched so that nothing is lost; the user decides.
        std::fprintf(stderr,
                     "[devbackend] the state in %s is damaged (%s); remove the file "
                     "to start afresh\n",
                     qPrintable(statePath), e.what());
        return 1;
    }

    // Recordings' sound, over TLS with this build's own certificate (the
    // client takes only https playback addresses).
    const auto recordings = startRecordingFiles();
    test::FakeGazebosSettings gazeboSettings;
    gazeboSettings.mediaUrl = u"ws://127.0.0.1:%1"_s.arg(mediaPort);
    if (recordings)
        gazeboSettings.playbackAddress = [&recordings](const QString &sessionId) {
            return recordings->addressFor(sessionId);
        };
    // Gazebos: kept in tables of their own; presence is not kept, since a
    // restart ends every media connection.
    test::FakeGazebosBackend gazebos(backend, auth, hub, systemClock(), gazeboSettings);
    demo::linkGazebos(chats, messages, gazebos);
    try {
        if (auto savedGazebos = store->loadGazebos())
            gazebos.restore(*savedGazebos);
        if (demo::ensureDemoGazebos(chats, gazebos))
            store->saveGazebos(gazebos.snapshot());
    } catch (const std::exception &e) {
        std::fprintf(stderr,
                     "[devbackend] the gazebos in %s are damaged (%s); remove the file "
                     "to start afresh\n",
                     qPrintable(statePath), e.what());
        return 1;
    }
    // Saved with the rest from now on.
    devState->setGazebos(&gazebos);

    CodePrinter codes(auth);
    codes.watch(demo::demoEmail);
    codes.watch(demo::colleagueEmail);
    codes.watch(demo::newcomerEmail);
    // Requests are announced before they are answered: look for new codes
    // once the answer is made.
    QObject::connect(&backend, &test::FakeBackend::requestReceived, &app,
                     [&codes, &saver](const test::RecordedRequest &request) {
                         if (request.method == "GET" && request.path == u"/v1/config"_s)
                             say(u"configuration requested"_s);
                         // Only reads are GET; anything else may have changed the state.
                         if (request.method != "GET")
                             saver->schedule(!demo::DevState::isMessageTraffic(request));
                         try {
                             if (auto email = stringField(request.json(), "email"))
                                 codes.watch(*email);
                         } catch (const std::exception &) {
                             // A body that is no JSON names no email to watch.
                         }
                         QTimer::singleShot(0, [&codes] { codes.printNew(); });
                     });

    say(u"listening on %1"_s.arg(backend.baseUrl().toString()));
    // The colleague sits in the open room without a media connection.
    devbackend::Residents residents;
    if (const QString room = demo::colleagueRoom(gazebos);
        !room.isEmpty() && auth.hasAccount(demo::colleagueEmail)) {
        const auto &colleague = auth.account(demo::colleagueEmail);
        residents[room].append({colleague.userId, colleague.displayName});
    }
    const auto mediaServer = devbackend::startMediaServer(say, gazebos, gazeboSettings, residents);
    say(recordings ? u"recordings served on https://127.0.0.1:%1"_s.arg(recordings->port())
                   : u"recordings: no certificate in this build, no playback"_s);
    say(u"state kept in %1"_s.arg(store->path()));
    say(u"with a workspace:    %1 / %2"_s.arg(demo::demoEmail, demo::password));
    say(u"its colleague:       %1 / %2"_s.arg(demo::colleagueEmail, demo::password));
    say(u"without a workspace: %1 / %2"_s.arg(demo::newcomerEmail, demo::password));
    say(u"demo page for link previews: %1"_s.arg(messages.pageUrl(demo::demoPageName).toString()));
    say(u"one-time codes are printed here"_s);
    say(u"Google sign-in: %1/dev/google/authorize"_s.arg(backend.baseUrl().toString()));
    // One link to try the invitation with, made once.
    std::optional<test::FakeInvitesBackend::Invite> demoInvite;
    for (const auto &invite : invites.invites()) {
        if (invite.workspaceId == demo::workspaceId && invite.chatId.isEmpty() &&
            invite.state == u"active" && invite.expiresAt > systemNow() &&
            (!invite.maxUses || invite.usedCount < *invite.maxUses))
            demoInvite = invite;
    }
    if (!demoInvite && auth.hasAccount(demo::demoEmail)) {
        demoInvite =
            invites.createWorkspaceInvite(demo::workspaceId, auth.account(demo::demoEmail).userId);
        saver->saveNow();
    }
    if (demoInvite)
        say(u"an invite to Демо: %1"_s.arg(test::FakeInvitesBackend::linkOf(*demoInvite)));
    bool guestLinkMade = false;
    if (const QString link = demo::guestInviteLink(auth, chats, invites, guestLinkMade);
        !link.isEmpty()) {
        if (guestLinkMade)
            saver->saveNow();
        say(u"a guest invite to %1: %2"_s.arg(demo::guestsGroupTitle, link));
    }
    const SaveOnSignal saveOnSignal(*saver);
    // From here on only the saver writes.
    saver->writeInBackground(store->path());
    const int status = QCoreApplication::exec();
    saver->finish();
    return status;
}
