// Signs the demo account in once, as the app does, so that the next start of
// the app is a signed-in one: the session goes to the desktop keyring and the
// account to the app's preferences. With "--cache-chats" it also caches the
// account's whole chat list as the app keeps it, so that the start shows a
// long list at once. The start-up bench runs it against the dev backend
// inside the bench's private session; the session goes nowhere else.

#include "demo_data.h"

#include "config/app_config.h"
#include "core/net/workspace_scoped_client.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/data/secure_store.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"
#include "features/chats/data/chats_api.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// Every page of the list, kept as the app keeps it after a full load.
QCoro::Task<int> cacheChats(ChatsApi *api, QString token, StoredAccount account) {
    ChatListPage first;
    std::vector<ChatListItem> items;
    std::optional<QString> cursor;
    do {
        auto request = api->list(token, false, cursor);
        ChatListPage page = co_await std::move(request);
        if (items.empty())
            first = page;
        cursor = page.nextCursor;
        for (ChatListItem &item : page.items)
            items.push_back(std::move(item));
    } while (cursor);
    auto opening = CacheDatabase::open();
    const std::shared_ptr<CacheDatabase> database = co_await std::move(opening);
    const auto key = CacheDatabase::accountKey(account.userId, account.workspaceId);
    if (!database || !key)
        throw std::runtime_error("no cache database for the account");
    auto registering = database->registerAccount(account.userId, account.workspaceId);
    co_await std::move(registering);
    ChatListCache cache(database, *key);
    const int count = int(items.size());
    auto writing = cache.writeSnapshot(std::move(items), first.accountCursor, systemNow(),
                                       first.accountSequence);
    co_await std::move(writing);
    database->close();
    co_return count;
}

QCoro::Task<void> signIn(AuthRepository *repository, ChatsApi *api, bool withChats) {
    int status = 1;
    try {
        co_await repository->signInWithPassword(demo::demoEmail, demo::password);
        const auto account = repository->storedAccount();
        if (std::holds_alternative<Authenticated>(repository->state()) && account &&
            repository->session()) {
            std::printf("[bench-session] signed in as %s\n", qPrintable(demo::demoEmail));
            status = 0;
            if (withChats) {
                auto caching = cacheChats(api, repository->session()->token(), *account);
                const int count = co_await std::move(caching);
                std::printf("[bench-session] %d chats cached\n", count);
            }
        } else {
            std::fprintf(stderr, "[bench-session] signed in, but not into a workspace\n");
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "[bench-session] failed: %s\n", e.what());
        status = 1;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    // The app's name places the cache where the app looks for it.
    QCoreApplication::setApplicationName(u"velmorix"_s);
    const bool withChats = QCoreApplication::arguments().contains(u"--cache-chats"_s);
    const auto settings = AppConfig::openPreferences();
    // The workspace the sign-in lands in scopes the list requests.
    AuthRepository *signedIn = nullptr;
    WorkspaceScopedClient http(AppConfig::apiBaseUrl(), [&signedIn]() -> std::optional<QString> {
        if (signedIn && signedIn->storedAccount())
            return signedIn->storedAccount()->workspaceId;
        return std::nullopt;
    });
    ChatsApi chats(AppConfig::apiBaseUrl(), &http);
    AuthRepository::Dependencies dependencies;
    dependencies.http = &http;
    dependencies.baseUrl = AppConfig::apiBaseUrl();
    dependencies.secureStore = std::make_shared<KeychainSecureStore>();
    dependencies.settings = settings.get();
    AuthRepository repository(std::move(dependencies));
    signedIn = &repository;
    // A keyring or backend that never answers must not hold the bench up.
    QTimer::singleShot(120'000, &app, [] {
        std::fprintf(stderr, "[bench-session] no answer in 120 s\n");
        QCoreApplication::exit(1);
    });
    QTimer::singleShot(0, &app, [&repository, &chats, withChats] {
        (void)signIn(&repository, &chats, withChats);
    });
    return QCoreApplication::exec();
}
