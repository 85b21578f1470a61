/*
 * Exercises deep-link and notification parsing, the inbox's pending link and badge count, and the
 * badge, timer and scope classes around it. Rig builds an inbox on a message source whose signals
 * the test emits, a badge setter that records counts in a vector, and timers that move when the
 * test advances them. An inbox test awaits start(), emits a message and then reads pendingLink()
 * or the recorded counts. Badge painting is deferred to the event loop, so a count is read after
 * the loop has been drained.
 */
#include "features/push/platform_app_badge.h"
#include "features/push/push_inbox.h"
#include "features/push/push_scope.h"
#include "manual_timers.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString chatA = u"0b9a2e4c-4f4e-4a57-9a55-0d2c41f0b7a1"_s;
const QString chatB = u"1c8b3f5d-5a5f-4b68-8b66-1e3d52a1c8b2"_s;
const QString messageA = u"2d7c4a6e-6b6a-4c79-9c77-2f4e63b2d9c3"_s;

class FakeMessages final : public FirebasePushMessages {
    Q_OBJECT
public:
    // The hold flag is tested once, on entry: clearing it later does not free a waiting call,
    // which resumes on launchReleased. The launch field is read after the wait, so a held call
    // returns what the field holds at release.
    QCoro::Task<std::optional<QVariantMap>> takeLaunchMessage() override {
        if (holdLaunch)
            co_await qCoro(this, &FakeMessages::launchReleased);
        // A copy: g++ 12 moves from a member named in co_return.
        co_return std::optional<QVariantMap>(launch);
    }
    void releaseLaunch() { Q_EMIT launchReleased(); }

    std::optional<QVariantMap> launch;
    bool holdLaunch = false;
Q_SIGNALS:
    void launchReleased();
};

// A named coroutine copies its parameters into its own frame, so the vector stays alive while the
// task does. A lambda coroutine would reach its captures through the closure, which may be gone by
// then.
QCoro::Task<PlatformAppBadge::Outcome> recordShow(std::shared_ptr<std::vector<int>> shown,
                                                  PlatformAppBadge::Outcome outcome, int count) {
    shown->push_back(count);
    co_return outcome;
}

// The message id is fixed, so two taps on one chat yield equal links. An invalid QVariant leaves
// the badge key out of the payload.
QVariantMap tap(const QString &chatId, const QVariant &badge = {}) {
    QVariantMap data{{u"chatId"_s, chatId}, {u"messageId"_s, messageA}};
    if (badge.isValid())
        data.insert(u"badge"_s, badge);
    return data;
}

// The inbox comes last because its initializer uses the three members above it. Members are
// destroyed in reverse, so the timers outlive the inbox that arms them.
struct Rig {
    std::shared_ptr<FakeMessages> messages = std::make_shared<FakeMessages>();
    std::shared_ptr<std::vector<int>> shown = std::make_shared<std::vector<int>>();
    test::ManualTimers timers;
    PushInbox inbox{messages, std::make_shared<PlatformAppBadge>([shown = shown](int count) {
                        return recordShow(shown, PlatformAppBadge::Outcome::shown, count);
                    }),
                    timers.factory()};

    // Returns -1 when nothing was painted. That cannot be mistaken for a count, since the badge
    // turns negative numbers into 0 before they reach the setter.
    int settledBadge() {
        test::drainEvents();
        return shown->empty() ? -1 : shown->back();
    }
};

} // namespace

class TestPushInbox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Expected text is what toString() gives for the parsed link, with a dash for a missing
    // message id. An empty string marks text that must be refused.
    void parsesDeepLinks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // toString, or empty for none
        const QString a = chatA;
        const QString m = messageA;
        QTest::newRow("chat") << u"velmorix://chats/"_s + a
                              << u"PushDeepLink(chat: "_s + a + u", message: -)"_s;
        QTest::newRow("chat at message")
            << u"velmorix://chats/"_s + a + u"/messages/"_s + m
            << u"PushDeepLink(chat: "_s + a + u", message: "_s + m + u")"_s;
        QTest::newRow("capital ids") << u"velmorix://chats/"_s + a.toUpper()
                                     << u"PushDeepLink(chat: "_s + a.toUpper() + u", message: -)"_s;
        QTest::newRow("empty segments ignored")
            << u"velmorix://chats//"_s + a + u"/"_s
            << u"PushDeepLink(chat: "_s + a + u", message: -)"_s;
        QTest::newRow("not messages")
            << u"velmorix://chats/"_s + a + u"/threads/"_s + m << QString();
        QTest::newRow("other scheme") << u"https://chats/"_s + a << QString();
        QTest::newRow("other host") << u"velmorix://gazebos/"_s + a << QString();
        QTest::newRow("id not a uuid") << u"velmorix://chats/general"_s << QString();
        // A chat link has one segment and a message link three, so the message part without its id
        // is refused rather than read as a plain chat link.
        QTest::newRow("two segments") << u"velmorix://chats/"_s + a + u"/messages"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("not a uri") << u"velmorix://chats/%zz"_s << QString();
    }
    void parsesDeepLinks() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto link = PushDeepLink::parse(text);
        QCOMPARE(link ? link->toString() : QString(), expected);
        if (link)
            QVERIFY(!link->workspaceId);
    }

    // Ids in a payload need not be UUIDs: c1 and m1 pass here, while link text would refuse them.
    // They must be non-empty strings, so the number 5 is not converted.
    void readsNotifications_data() {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("expected"); // toString, or empty for none
        QTest::addColumn<QString>("link");
        const QString base = u"PushNotification(chat: c1, message: m1, mentioned: "_s;
        const QVariantMap ids{{u"chatId"_s, u"c1"_s}, {u"messageId"_s, u"m1"_s}};
        const auto with = [&ids](std::initializer_list<std::pair<QString, QVariant>> extra) {
            QVariantMap data = ids;
            for (const auto &[key, value] : extra)
                data.insert(key, value);
            return data;
        };
        QTest::newRow("plain") << ids << base + u"false, badge: -)"_s
                               << u"PushDeepLink(chat: c1, message: m1)"_s;
        QTest::newRow("no message id")
            << QVariantMap{{u"chatId"_s, u"c1"_s}} << QString() << QString();
        QTest::newRow("empty chat id")
            << QVariantMap{{u"chatId"_s, u""_s}, {u"messageId"_s, u"m1"_s}} << QString()
            << QString();
        QTest::newRow("numeric chat id")
            << QVariantMap{{u"chatId"_s, 5}, {u"messageId"_s, u"m1"_s}} << QString() << QString();
        // The link's own chat wins over the payload's chat, and since the link names no message,
        // m1 is filled in from the payload.
        QTest::newRow("link names another chat")
            << with({{u"deepLink"_s, u"velmorix://chats/"_s + chatB}})
            << base + u"false, badge: -)"_s
            << u"PushDeepLink(chat: "_s + chatB + u", message: m1)"_s;
        QTest::newRow("link that does not parse")
            << with({{u"deepLink"_s, u"velmorix://chats/"_s + chatB + u"/x/"_s + messageA}})
            << base + u"false, badge: -)"_s << u"PushDeepLink(chat: c1, message: m1)"_s;
        QTest::newRow("mentioned as text, badge as text")
            << with({{u"mentioned"_s, u"true"_s}, {u"badge"_s, u"7"_s}})
            << base + u"true, badge: 7)"_s << u"PushDeepLink(chat: c1, message: m1)"_s;
        QTest::newRow("mentioned as bool, badge as int")
            << with({{u"mentioned"_s, true}, {u"badge"_s, 3}}) << base + u"true, badge: 3)"_s
            << u"PushDeepLink(chat: c1, message: m1)"_s;
        // Bad optional fields fall back one by one: "yes" counts as not mentioned and -1 as no
        // badge, while the notification itself is kept.
        QTest::newRow("negative and unreadable badges")
            << with({{u"mentioned"_s, u"yes"_s}, {u"badge"_s, u"-1"_s}})
            << base + u"false, badge: -)"_s << u"PushDeepLink(chat: c1, message: m1)"_s;
        QTest::newRow("fractional badge")
            << with({{u"badge"_s, 2.5}}) << base + u"false, badge: -)"_s
            << u"PushDeepLink(chat: c1, message: m1)"_s;
    }
    void readsNotifications() {
        QFETCH(QVariantMap, data);
        QFETCH(QString, expected);
        QFETCH(QString, link);
        const auto notification = PushNotification::fromData(data);
        QCOMPARE(notification ? notification->toString() : QString(), expected);
        if (notification)
            QCOMPARE(notification->deepLink.toString(), link);
    }

    void carriesTheWorkspaceOfTheNotification() {
        const auto notification = PushNotification::fromData(
            {{u"chatId"_s, u"c1"_s}, {u"messageId"_s, u"m1"_s}, {u"workspaceId"_s, u"w9"_s}});
        QVERIFY(notification);
        QCOMPARE(notification->deepLink.workspaceId, std::optional(u"w9"_s));
    }

    // The badge takes the count of a push until a local unread count is reported. From then on the
    // local count wins: a push with 10 leaves the badge at 3.
    void badgeFollowsLocalUnreadFirst() {
        Rig rig;
        test::awaitTask(rig.inbox.start());
        Q_EMIT rig.messages->foregroundMessage(tap(chatA, u"7"_s));
        QCOMPARE(rig.settledBadge(), 7);
        // An unreadable count keeps the last good one instead of clearing the badge.
        Q_EMIT rig.messages->foregroundMessage(tap(chatA, u"-1"_s));
        QCOMPARE(rig.settledBadge(), 7);
        QVERIFY(!rig.inbox.pendingLink()); // arriving in front offers no link

        rig.inbox.reportLocalUnread(3);
        QCOMPARE(rig.settledBadge(), 3);
        Q_EMIT rig.messages->foregroundMessage(tap(chatA, 10));
        QCOMPARE(rig.settledBadge(), 3);

        // Changes within one turn are painted once, with the newest count.
        rig.shown->clear();
        rig.inbox.reportLocalUnread(4);
        rig.inbox.reportLocalUnread(5);
        QCOMPARE(rig.settledBadge(), 5);
        QCOMPARE(*rig.shown, std::vector{5});
    }

    // Awaiting stop() is enough to see the zero, with no draining afterwards. The timer list is
    // checked because the opened message armed an expiry that must not outlive the stop.
    void stopClearsTheBadgeAndTheLink() {
        Rig rig;
        test::awaitTask(rig.inbox.start());
        Q_EMIT rig.messages->openedMessage(tap(chatA, 2));
        QVERIFY(rig.inbox.pendingLink());
        QCOMPARE(rig.settledBadge(), 2);
        test::awaitTask(rig.inbox.stop());
        QVERIFY(!rig.inbox.pendingLink());
        QCOMPARE(rig.shown->back(), 0);
        QVERIFY(rig.timers.pending().empty());
        Q_EMIT rig.messages->openedMessage(tap(chatB));
        QVERIFY(!rig.inbox.pendingLink()); // no longer listening
    }

    // A link lives 30 seconds and deferring it starts that span again. Deferred at second 20, it
    // is still held at 49 and gone at 50; undeferred it would have ended at 30.
    void aPendingLinkExpiresUnlessDeferred() {
        Rig rig;
        test::awaitTask(rig.inbox.start());
        QSignalSpy spy(&rig.inbox, &PushInbox::pendingLinkChanged);
        Q_EMIT rig.messages->openedMessage(tap(chatA));
        const PushInbox::Link link = rig.inbox.pendingLink();
        QVERIFY(link);
        QCOMPARE(link->chatId, chatA);
        rig.timers.advance(20s);
        rig.inbox.linkDeferred(link);
        rig.timers.advance(29s); // second 49
        QCOMPARE(rig.inbox.pendingLink(), link);
        rig.timers.advance(1s); // second 50
        QVERIFY(!rig.inbox.pendingLink());
        // One change for the arrival and one for the expiry; deferring emits nothing.
        QCOMPARE(spy.count(), 2);

        Q_EMIT rig.messages->openedMessage(tap(chatB));
        rig.timers.advance(30s);
        QVERIFY(!rig.inbox.pendingLink());
    }

    // Handling and deferring match by pointer. The twin has equal contents but is another object,
    // so code still holding an old link cannot dismiss a newer one to the same chat.
    void onlyTheHeldLinkObjectCanBeHandled() {
        Rig rig;
        test::awaitTask(rig.inbox.start());
        Q_EMIT rig.messages->openedMessage(tap(chatA));
        const PushInbox::Link link = rig.inbox.pendingLink();
        const auto twin = std::make_shared<const PushDeepLink>(*link);
        rig.inbox.linkHandled(twin);
        rig.inbox.linkDeferred(twin);
        QCOMPARE(rig.inbox.pendingLink(), link);
        rig.inbox.linkHandled(link);
        QVERIFY(!rig.inbox.pendingLink());
        QVERIFY(rig.timers.pending().empty());
    }

    // The held pointer must stay the same, because linkHandled() matches by identity and a swapped
    // object would leave an earlier reader with a link it can no longer dismiss.
    void anEqualTapKeepsTheHeldLinkAndNotifiesNobody() {
        Rig rig;
        test::awaitTask(rig.inbox.start());
        Q_EMIT rig.messages->openedMessage(tap(chatA));
        const PushInbox::Link link = rig.inbox.pendingLink();
        QSignalSpy spy(&rig.inbox, &PushInbox::pendingLinkChanged);
        Q_EMIT rig.messages->openedMessage(tap(chatA));
        QCOMPARE(rig.inbox.pendingLink(), link);
        QCOMPARE(spy.count(), 0);
    }

    // Two starts overlap here: the first is suspended in takeLaunchMessage() while stop() and a
    // second start() run to their end, and it resumes only at the release.
    void aLateLaunchOfAnEarlierStartIsIgnored() {
        Rig rig;
        rig.messages->launch = tap(chatA);
        rig.messages->holdLaunch = true;
        auto first = rig.inbox.start();
        test::awaitTask(rig.inbox.stop());
        rig.messages->holdLaunch = false;
        rig.messages->launch.reset();
        test::awaitTask(rig.inbox.start());
        rig.messages->releaseLaunch(); // the first start's launch arrives now
        test::awaitTask(std::move(first));
        QVERIFY(!rig.inbox.pendingLink());

        // A launch notification of the current start is offered.
        test::awaitTask(rig.inbox.stop());
        rig.messages->launch = tap(chatB);
        test::awaitTask(rig.inbox.start());
        QVERIFY(rig.inbox.pendingLink());
        QCOMPARE(rig.inbox.pendingLink()->chatId, chatB);
        QCOMPARE(rig.settledBadge(), 0);
    }

    void badgeDisablesItselfWhereThePlatformHasNone_data() {
        QTest::addColumn<QString>("platform");
        QTest::newRow("no handler") << u"none"_s;
        QTest::newRow("handler answers an error") << u"refused"_s;
    }
    void badgeDisablesItselfWhereThePlatformHasNone() {
        QFETCH(QString, platform);
        auto shown = std::make_shared<std::vector<int>>();
        PlatformAppBadge badge(
            platform == u"none" ? PlatformAppBadge::Setter() : [shown](int count) {
                return recordShow(shown, PlatformAppBadge::Outcome::refused, count);
            });
        test::awaitTask(badge.show(3));
        QVERIFY(badge.isDisabled());
        test::awaitTask(badge.show(4));
        // The refusing setter sees the 3 and never the 4; without a setter nothing can be
        // recorded.
        QCOMPARE(shown->size(), std::size_t(platform == u"none" ? 0 : 1));
    }

    // The -4 is clamped to 0 and painted, as nothing was shown before. The 0 that follows repeats
    // it and is skipped, as is the second 2.
    void badgeClampsAndSkipsRepeats() {
        auto shown = std::make_shared<std::vector<int>>();
        PlatformAppBadge badge([shown](int count) {
            return recordShow(shown, PlatformAppBadge::Outcome::shown, count);
        });
        test::awaitTask(badge.show(-4));
        test::awaitTask(badge.show(0));
        test::awaitTask(badge.show(2));
        test::awaitTask(badge.show(2));
        // The extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(*shown, (std::vector{0, 2}));
    }

    void qtTimersFireOnceAndCancelWhenDestroyed() {
        const DelayedCallFactory timers = qtDelayedCalls();
        int fired = 0;
        std::unique_ptr<DelayedCall> selfDestroying;
        selfDestroying = timers(1ms, [&] {
            ++fired;
            // Destroys the call while its own callback is still running, which the timer must
            // survive.
            selfDestroying.reset(); // forgets itself from inside its callback
        });
        // Adding 100 makes a wrong firing plain: the total would be 101, not 1.
        auto cancelled = timers(1ms, [&] { fired += 100; });
        cancelled.reset();
        QVERIFY(test::runUntil([&] { return fired > 0; }));
        test::drainEvents(); // the cancelled one was due as well
        QCOMPARE(fired, 1);
        QVERIFY(!selfDestroying);
    }

    void scopeHoldsNoInboxByDefault() {
        PushScope scope;
        // Declared after its parent and so destroyed first; a parent that died first would try to
        // delete this stack object.
        QObject leaf(&scope);
        QCOMPARE(PushScope::maybeOf(&leaf), nullptr);
        Rig rig;
        QSignalSpy spy(&scope, &PushScope::dependentsChanged);
        scope.setInbox(&rig.inbox);
        scope.setInbox(&rig.inbox);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(PushScope::maybeOf(&leaf), &rig.inbox);
    }
};

QTEST_GUILESS_MAIN(TestPushInbox)
#include "test_push_inbox.moc"
