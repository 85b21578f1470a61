/*
 * Takes one AttachmentServices object through its whole life against fake backends. It is built
 * from its dependencies, installs its scopes on a host, gets an account with an open cache, is
 * used for a GIF and a download, then ends the session, forgets the account and is destroyed. The
 * order of these steps is what the test fixes, above all that the services go while the host still
 * lives.
 */
#include "fakes/fake_gifs_backend.h"
#include "features/attachments/data/attachment_services.h"
#include "features/cache/cache_database.h"
#include "support/await_task.h"
#include "uploads_rig.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

// The root's steps, as the composition root will call them.
class TestAttachmentServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rootSteps() {
        test::UploadsRig rig;
        // Every request is answered as u1, the account registered and attached below.
        test::FakeGifsBackend gifs(rig.backend, [](const test::RecordedRequest &) {
            return std::optional<QString>(u"u1"_s);
        });
        AttachmentServices::Dependencies dependencies;
        dependencies.apiBaseUrl = rig.backend.baseUrl();
        // A plain pointer into the rig, which is declared first and so outlives the services.
        dependencies.http = &rig.client;
        dependencies.token = [] { return std::optional<QString>(u"tok"_s); };
        dependencies.cacheRoot = rig.dir.filePath(u"cache"_s);
        auto services = std::make_unique<AttachmentServices>(dependencies);

        // Screens below the host find both scopes.
        QObject host;
        // The child exists before the scopes are installed, so the lookup must climb to the parent
        // when it is called.
        QObject screen(&host);
        services->installScopes(&host);
        QCOMPARE(UploadsScope::maybeOf(&screen), services->uploads());
        AttachmentsScope *scope = AttachmentsScope::maybeOf(&screen);
        QVERIFY(scope);
        QCOMPARE(scope->downloader(), services->downloader());
        QCOMPARE(scope->saver(), services->saver());
        QCOMPARE(scope->clipboard(), services->clipboard());
        QCOMPARE(scope->token(), std::optional<QString>(u"tok"_s));

        // Attach: the account's recent GIFs come from its cache.
        const QString path = rig.dir.filePath(u"db"_s);
        auto database = test::awaitTask(CacheDatabase::open(locatorIn([path] { return path; })));
        QVERIFY(database);
        test::awaitTask(database->registerAccount(u"u1"_s, u"w1"_s));
        // The key puts w1 before u1, the reverse of the arguments of registerAccount.
        services->attachAccount(database, u"w1:u1"_s);
        test::awaitTask(services->gifs()->open());
        // Opening first fills the results, as first() needs a non-empty list. The remembered GIF
        // gives endSession something to clear.
        test::awaitTask(services->gifs()->remember(services->gifs()->results().first()));
        const QString id = rig.uploads.addFile(u"u1"_s, u"a.txt"_s, u"text/plain"_s, "a");
        const QString url = u"/v1/attachments/"_s + id + u"/download"_s;
        (void)test::awaitTask(services->downloader()->fetch(url, u"tok"_s));
        // The URL alone finds the cached file; the token is needed only to fetch it.
        QVERIFY(services->downloader()->cached(url));

        // Session end: nothing of the account stays in memory.
        services->endSession();
        // Checked straight after the call, with no waiting, so endSession must clear the memory
        // before it returns.
        QVERIFY(!services->downloader()->cached(url));
        QVERIFY(services->gifs()->recents().isEmpty());
        QCOMPARE(services->gifs()->phase(), GifPhase::idle);
        test::awaitTask(services->forgetAccount());

        // The services go before the host: the scopes go with them.
        services.reset();
        // Host and screen are still alive, so an empty lookup means the scopes themselves are
        // gone.
        QVERIFY(!AttachmentsScope::maybeOf(&screen));
        QVERIFY(!UploadsScope::maybeOf(&screen));
    }
};

QTEST_GUILESS_MAIN(TestAttachmentServices)
#include "test_attachment_services.moc"
