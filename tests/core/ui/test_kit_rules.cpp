/*
 * Checks the kit's pure rules against worked values: identity colours, initials, time labels,
 * media sizes, presence dots, menu placement, token sending, the dot pattern, the brand highlight
 * and the swipe-back gesture. Table-driven tests state the limits on both sides of a threshold.
 * The dot field reads its time from a callback, so its tests advance a variable and need no
 * waiting. The swipe-back motion runs on real timers instead, and its tests wait for it and count
 * its closed signal.
 */
#include "core/ui/attachments_scope.h"
#include "core/ui/chat_row_view.h"
#include "core/ui/dot_patterns.h"
#include "core/ui/identity_color.h"
#include "core/ui/media_size_rules.h"
#include "core/ui/menu_geometry.h"
#include "core/ui/presence_dot.h"
#include "core/ui/swipe_back_motion.h"
#include "theme/app_tokens.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {
// 2026-12-31 in Europe/Berlin local time, given as UTC milliseconds.
Instant berlin(int y, int m, int d, int hh, int mm) {
    // Builds a wall clock time in Berlin and turns it into an instant. The machine needs time zone
    // data for this name.
    const QDateTime local(QDate(y, m, d), QTime(hh, mm), QTimeZone("Europe/Berlin"));
    return fromEpochMillis(local.toMSecsSinceEpoch());
}
} // namespace

class TestKitRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void identityColourHash_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("index");
        // The hash is h * 31 + unit for each UTF-16 unit, starting at 0, and the index is its
        // remainder by 4. For "a" that is 97 % 4 = 1; for "ab" 97 * 31 + 98 = 3105, again 1; for
        // "abc" 3105 * 31 + 99 = 96354, which gives 2.
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("a") << u"a"_s << 1;
        QTest::newRow("ab") << u"ab"_s << 1;
        QTest::newRow("abc") << u"abc"_s << 2;
        // Long ids overflow 32 bits: the mask keeps the low 31.
        QTest::newRow("uuid") << u"0190f0e2-7c3a-7b4e-9a10-3f5d2c1b0a99"_s << -1;
    }
    void identityColourHash() {
        QFETCH(QString, id);
        QFETCH(int, index);
        // -1 asks the test to work out the index itself, since the value for a long id is not
        // obvious by hand.
        if (index < 0) {
            // 64 bits leave room for the product: h stays below 2^31, so h * 31 stays below 2^36
            // before the mask cuts it back.
            std::uint64_t h = 0;
            for (QChar c : id)
                h = (h * 31 + c.unicode()) & 0x7FFFFFFF;
            index = int(h % 4);
        }
        QCOMPARE(identityColorIndex(id), index);
        QCOMPARE(identityColor(id), identityColorTable[std::size_t(index)]);
    }

    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        // White space alone counts as no name and gives the question mark, just like an empty
        // string.
        QTest::newRow("blank") << u"   \t "_s << u"?"_s;
        QTest::newRow("empty") << QString() << u"?"_s;
        // A single word gives its first two letters, in upper case.
        QTest::newRow("one word") << u"анна"_s << u"АН"_s;
        QTest::newRow("one letter") << u"я"_s << u"Я"_s;
        // Two words give one letter each; spaces around and between them do not count.
        QTest::newRow("two words") << u"  Иван   петров "_s << u"ИП"_s;
        QTest::newRow("three words") << u"ivan pavel sidorov"_s << u"IP"_s;
        // The flag consists of two code points but counts as one letter, so the T behind it still
        // belongs to the initials.
        QTest::newRow("flag first") << u"🇷🇺Team"_s << u"🇷🇺T"_s;
        QTest::newRow("flag word") << u"🇷🇺 team"_s << u"🇷🇺T"_s;
        // The accent stays with its letter when that is put in upper case.
        QTest::newRow("combining") << u"e\u0301lan vital"_s << u"E\u0301V"_s;
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(initialsOf(name), initials);
        // The chat row must give the same result as the free function, so that the two cannot
        // drift apart.
        QCOMPARE(ChatRowView::initials({u"c"_s, name, {}}), initials);
    }

    void timeLabel_data() {
        QTest::addColumn<Instant>("activity");
        QTest::addColumn<Instant>("now");
        QTest::addColumn<QString>("label");
        // Ten past midnight in Berlin is still 23:10 on 31 December in UTC. A label worked out in
        // UTC would pick the wrong day and year.
        const Instant now = berlin(2027, 1, 1, 0, 10);
        QTest::newRow("today") << berlin(2027, 1, 1, 0, 5) << now << u"00:05"_s;
        // Only 11 minutes earlier, but on the previous calendar day, so the day decides and not
        // the time elapsed.
        QTest::newRow("yesterday 23:59") << berlin(2026, 12, 31, 23, 59) << now << u"Вчера"_s;
        // Two days back gives day and month, without a year even though the year has changed.
        QTest::newRow("last year") << berlin(2026, 12, 30, 9, 5) << now << u"30.12"_s;
        // The activity lies 5 minutes in the future, as happens when clocks differ. It is still
        // the same day, so the time is shown.
        QTest::newRow("skew today") << berlin(2027, 1, 1, 0, 15) << now << u"00:15"_s;
        // Ahead of now and already on the next day: this falls through to the date.
        QTest::newRow("skew tomorrow")
            << berlin(2027, 1, 2, 9, 0) << berlin(2027, 1, 1, 23, 58) << u"02.01"_s;
        // 28 March 2027 has 23 hours in Berlin; 29 March 00:30 is 23.5 h later.
        QTest::newRow("after DST")
            << berlin(2027, 3, 28, 0, 30) << berlin(2027, 3, 29, 23, 50) << u"Вчера"_s;
        QTest::newRow("morning digits")
            << berlin(2027, 5, 4, 9, 5) << berlin(2027, 5, 4, 10, 0) << u"09:05"_s;
    }
    void timeLabel() {
        QFETCH(Instant, activity);
        QFETCH(Instant, now);
        QFETCH(QString, label);
        const QTimeZone zone("Europe/Berlin");
        // Now is expressed in the same zone as the one passed in, so both days are counted in
        // Berlin.
        const QDateTime nowTime = QDateTime::fromMSecsSinceEpoch(toEpochMillis(now), zone);
        QCOMPARE(ChatRowView::timeLabel({u"c"_s, u"t"_s, activity}, nowTime, zone), label);
    }

    void mediaSize_data() {
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<QSizeF>("size");
        // The width is cut to 300.3 and the height follows the picture's own 4:3 shape: 300.3 * 3
        // / 4 = 225.225. The given aspect of 1.5 is not used, as both sides are known.
        QTest::newRow("large picture")
            << 1280.0 << 4000.0 << 3000.0 << 1.5 << QSizeF(300.3, 225.225);
        // Small pictures grow to the full width, which is 231 in a window this narrow.
        QTest::newRow("small enlarged") << 500.0 << 100.0 << 100.0 << 1.5 << QSizeF(231, 231);
        // With one side unknown the fallback aspect applies: 231 / 1.5 = 154.
        QTest::newRow("height unknown") << 500.0 << 100.0 << -1.0 << 1.5 << QSizeF(231, 154);
        QTest::newRow("width zero")
            << 500.0 << 0.0 << 50.0 << 16.0 / 9 << QSizeF(231, 231 * 9 / 16.0);
        // Here the height is the limit: 400.4 at a ratio of 1:100 leaves a width of 4.004. The
        // window of 600 already has the larger limits.
        QTest::newRow("tall at 600") << 600.0 << 10.0 << 1000.0 << 1.5 << QSizeF(4.004, 400.4);
    }
    void mediaSize() {
        QFETCH(double, window);
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(double, aspect);
        QFETCH(QSizeF, size);
        // Zero and negative numbers become nullopt, so the "width zero" row reaches the function
        // as an unknown width.
        const auto known = [](double v) { return v > 0 ? std::optional(v) : std::nullopt; };
        const QSizeF got = messageMediaSize(known(w), known(h), messageMediaMaxWidthOn(window),
                                            messageMediaMaxHeightOn(window), aspect);
        QVERIFY2(qAbs(got.width() - size.width()) < 1e-6 &&
                     qAbs(got.height() - size.height()) < 1e-6,
                 qPrintable(u"%1 x %2"_s.arg(got.width()).arg(got.height())));
        // Just below 600 the narrow width still applies, which fixes the side on which the step
        // lies.
        QCOMPARE(messageMediaMaxWidthOn(599.9), 231.0);
        QVERIFY(qAbs(MarkMetrics::baselineFor(11) - 12.85) < 1e-9);
    }

    void presenceDot_data() {
        QTest::addColumn<int>("presence"); // -1: none
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("showOffline");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("label");
        // A known presence wins over the online flag, even when the flag says false.
        QTest::newRow("away beats online=false")
            << int(PresenceStatus::away) << false << false << true << u"caution"_s << u"Отошёл"_s;
        QTest::newRow("offline shown")
            << -1 << false << true << true << u"placeholderFill"_s << u"Не в сети"_s;
        // Slot and label are filled in although the dot is hidden, so a caller has to look at
        // shown first.
        QTest::newRow("nothing") << -1 << false << false << false << u"placeholderFill"_s
                                 << u"Не в сети"_s;
        QTest::newRow("online flag") << -1 << true << false << true << u"success"_s << u"В сети"_s;
        QTest::newRow("busy") << int(PresenceStatus::busy) << true << false << true << u"danger"_s
                              << u"Занят"_s;
        // An unknown status is still shown, but in the offline colour and wording, even with the
        // online flag set.
        QTest::newRow("unknown") << int(PresenceStatus::unknown) << true << false << true
                                 << u"placeholderFill"_s << u"Не в сети"_s;
    }
    void presenceDot() {
        QFETCH(int, presence);
        QFETCH(bool, online);
        QFETCH(bool, showOffline);
        const PresenceDot dot =
            presenceDotFor(presence < 0 ? std::nullopt : std::optional(PresenceStatus(presence)),
                           online, showOffline);
        // QTEST compares with the row's column of that name, which is why these three are not
        // fetched above.
        QTEST(dot.shown, "shown");
        QTEST(dot.colorSlot, "slot");
        QTEST(dot.label, "label");
    }

    void desktopMenuAnchor() {
        // Opening upwards moves the anchor up by 138 for the count of 3, from 400 to 262. The 40
        // in the next call is added to that and gives 222, while opening downwards leaves the
        // point alone.
        QCOMPARE(DesktopActionMenuGeometry::anchor({100, 400}, 3, 0, true), QPointF(100, 262));
        QCOMPARE(DesktopActionMenuGeometry::anchor({100, 400}, 3, 40, true), QPointF(100, 222));
        QCOMPARE(DesktopActionMenuGeometry::anchor({100, 400}, 3, 0, false), QPointF(100, 400));
        // The result is the distance to each edge of the 300 by 200 area: 30 and 40 to the left
        // and top, 300 - 30 = 270 to the right and 200 - 40 = 160 to the bottom.
        QCOMPARE(popupPlacement({30, 40}, {300, 200}), QMarginsF(30, 40, 270, 160));
        // A sheet takes the whole width up to 640 and stops growing there.
        QCOMPARE(PaneModalGeometry::sheetWidthIn(500), 500.0);
        QCOMPARE(PaneModalGeometry::sheetWidthIn(900), 640.0);
    }

    // Only an address on the API origin may carry the session.
    void bearerTokenOnlyForApiOrigin_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("sent");
        // A relative address has no host of its own and belongs to the API.
        QTest::newRow("relative path") << u"/v1/users/u1/avatar"_s << true;
        QTest::newRow("same origin") << u"https://api.example.com/v1/a.png"_s << true;
        // Upper case letters and a written default port do not make it another origin.
        QTest::newRow("same origin default port") << u"https://API.example.com:443/a.png"_s << true;
        QTest::newRow("other host") << u"https://cdn.example.net/a.png"_s << false;
        // What stands before the @ is user info, so the host here is evil.test. Comparing the
        // beginning of the text would send the token there.
        QTest::newRow("userinfo trick") << u"https://api.example.com@evil.test/a.png"_s << false;
        QTest::newRow("other scheme") << u"http://api.example.com/a.png"_s << false;
        QTest::newRow("other port") << u"https://api.example.com:8443/a.png"_s << false;
    }
    void bearerTokenOnlyForApiOrigin() {
        QFETCH(QString, address);
        QFETCH(bool, sent);
        const QUrl api(u"https://api.example.com"_s);
        const auto token = AttachmentsScope::bearerFor(address, u"secret"_s, api);
        QCOMPARE(token.has_value(), sent);
        // Without a token there is nothing to send, not even to the API origin.
        QVERIFY(!AttachmentsScope::bearerFor(address, std::nullopt, api));
    }

    void chatDotTrail() {
        std::int64_t now = 0;
        // The field asks this callback for the time, so adding to now moves its clock. The last
        // argument of movePointer() and leave() turns on reduced motion.
        ChatDotField field([&] { return now; });
        field.movePointer({100, 100}, false);
        // About 6.4 pixels from the first point.
        field.movePointer({105, 104}, false); // slow: no ripple
        QCOMPARE(field.trail().size(), std::size_t(0));
        field.movePointer({135, 104}, false); // 30 px: ripple at the previous spot
        QCOMPARE(field.trail().size(), std::size_t(1));
        QCOMPARE(field.trail().front().position, QPointF(105, 104));
        // Nine fast moves within 560 ms keep only the newest eight.
        for (int i = 0; i < 9; ++i) {
            // All nine moves take 90 ms, so age removes nothing and the limit on the count has to.
            now += 10;
            field.movePointer({135.0 + 30 * (i + 1), 104}, false);
        }
        QCOMPARE(field.trail().size(), ChatDotField::maxTrailPoints);
        // A ripple is placed where the pointer was before the move. In the last round, i = 8, that
        // is 135 + 240 = 375.
        QCOMPARE(field.trail().back().position, QPointF(135.0 + 30 * 8, 104));
        // Points older than 560 ms are dropped at the next addition.
        now += 600;
        field.movePointer({1000, 104}, false);
        QCOMPARE(field.trail().size(), std::size_t(1));
        // At rest, repainting stops once the emphasis and the ripple are done.
        QVERIFY(field.animating());
        // Nothing is removed at this point; animating() alone has to notice that the last ripple
        // is too old to show.
        now += 600;
        QVERIFY(!field.animating());
        QCOMPARE(field.emphasis(), 1.0);
        // Leaving rips at the pointer and drops it at once.
        field.leave(false);
        QVERIFY(!field.pointer());
        // The ripple marks where the pointer was when it left.
        QCOMPARE(field.trail().back().position, QPointF(1000, 104));
        now += 90;
        // The emphasis fades out after leaving and stands at half after 90 ms.
        QVERIFY(qAbs(field.emphasis() - 0.5) < 1e-9);
        now += 200;
        QCOMPARE(field.emphasis(), 0.0);
    }

    void chatDotReducedMotion() {
        std::int64_t now = 0;
        ChatDotField field([&] { return now; });
        field.movePointer({10, 10}, true);
        // With reduced motion the emphasis is complete at once instead of growing with time.
        QCOMPARE(field.emphasis(), 1.0);
        field.movePointer({200, 10}, true);
        // A jump of 190 pixels would normally leave a ripple; here nothing may move, so no
        // repainting is needed either.
        QVERIFY(field.trail().empty());
        QVERIFY(!field.animating());
        field.leave(true);
        QVERIFY(!field.pointer());
        QCOMPARE(field.emphasis(), 0.0);
    }

    void chatDotPainting() {
        std::int64_t now = 0;
        ChatDotField field([&] { return now; });
        const ChatDotMotionTokens &tokens = ChatDotMotionTokens::of(Brightness::Dark);
        // An area without width or height gives no dots at all.
        QVERIFY(field.paint({0, 100}, tokens).empty());
        QVERIFY(field.paint({100, 0}, tokens).empty());
        // Rows at 12, 36, ...; odd rows start at 24; the bottom 35 % fades.
        const auto dots = field.paint({48, 100}, tokens);
        // The rows lie at 12, 36, 60 and 84. Even rows have dots at 12 and 36, odd rows one at 24,
        // since the next would fall on the edge at 48.
        QCOMPARE(dots.size(), std::size_t(2 + 1 + 2 + 1));
        QCOMPARE(dots[0].centre, QPointF(12, 12));
        QCOMPARE(dots[2].centre, QPointF(24, 36));
        QCOMPARE(dots[0].opacity, 1.0);
        // The last dot lies at 84 of 100, inside the fading part: (1 - 0.84) / 0.35 is about 0.46.
        QVERIFY(qAbs(dots[5].opacity - (1 - 0.84) / 0.35) < 1e-9);
        QCOMPARE(dots[0].radius, 1.0);

        // A ripple exactly on a dot: it may glow but is not pushed.
        field.movePointer({36, 12}, false);
        field.movePointer({12, 12}, false); // 24 px: ripple at (36, 12)
        now = 1000;                         // pointer emphasis complete, ripple gone
        field.leave(false);                 // ripple at (12, 12), age 0
        // The first dot has distance 0 from the ripple and so no direction to be pushed in.
        // Dividing by that distance would spoil its position.
        const auto rippled = field.paint({48, 100}, tokens);
        QCOMPARE(rippled[0].centre, QPointF(12, 12));
    }

    void brandHighlight() {
        BrandHighlight h;
        QCOMPARE(h.highlight(), QPointF(0.5, 0.35));
        // 150 of 100 would be 1.5 in relative terms, beyond the lower edge.
        h.pointAt({50, 150}, {100, 100}, false);
        QCOMPARE(h.target(), QPointF(0.5, 1.0)); // clamped
        QVERIFY(h.settle());
        // Each step covers 8 % of the way that is left: 0.35 + 0.65 * 0.08 = 0.402.
        QVERIFY(qAbs(h.highlight().y() - (0.35 + 0.65 * 0.08)) < 1e-12);
        for (int i = 0; i < 200; ++i)
            h.settle();
        // 200 steps of 8 % alone would still leave about 4e-8, so the highlight has to snap to its
        // target. That is also what lets settle() return false and the animation end.
        QCOMPARE(h.highlight(), QPointF(0.5, 1.0));
        QVERIFY(!h.settle());
        h.pointAt({10, 10}, {0, 100}, true); // no area: ignored
        QCOMPARE(h.target(), QPointF(0.5, 1.0));
        // With true the highlight jumps straight back to its starting place instead of settling
        // there.
        h.release(true);
        QCOMPARE(h.highlight(), QPointF(0.5, 0.35));

        const BrandDotFrame still = brandDots({48, 48}, 0);
        QCOMPARE(still.breathing, 0.82);
        QCOMPARE(still.dots.front(), QPointF(-24 + 9, -24));
        QVERIFY(brandDots({0, 10}, 0.3).dots.empty());
        // The grid and the list of dots must start at the same point, or the two ways of drawing
        // would not line up.
        QCOMPARE(brandGrid(0).origin, still.dots.front());
    }

    void swipeBackRelease_data() {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<bool>("closes");
        QTest::newRow("31 %") << 310.0 << 0.0 << true;
        // The window is 1000 wide, and the limit itself does not close yet; the drag has to go
        // past it.
        QTest::newRow("exactly 30 %") << 300.0 << 0.0 << false;
        // Below 30 % a flick closes only if it is faster than 700 and the page has already moved
        // more than a little. The next two rows each miss one of these conditions.
        QTest::newRow("flick after 25") << 25.0 << 701.0 << true;
        QTest::newRow("flick after 20") << 20.0 << 900.0 << false;
        QTest::newRow("700 exactly") << 100.0 << 700.0 << false;
        QTest::newRow("left flick") << 200.0 << -900.0 << false;
        // Past 30 % the distance alone decides, even when the finger moves back to the left.
        QTest::newRow("left flick past 30 %") << 301.0 << -900.0 << true;
    }
    void swipeBackRelease() {
        QFETCH(double, offset);
        QFETCH(double, velocity);
        QTEST(SwipeBackMotion::releaseCloses(offset, velocity, 1000), "closes");
    }

    void swipeBackMotion() {
        SwipeBackMotion motion;
        motion.setWindowWidth(1000);
        QSignalSpy closed(&motion, &SwipeBackMotion::closed);
        // Updates are relative. The sum is held between 0 and the window width, so this drag to
        // the left does nothing and the next one stops at 1000.
        motion.dragUpdate(-50);
        QCOMPARE(motion.offset(), 0.0);
        motion.dragUpdate(1500);
        QCOMPARE(motion.offset(), 1000.0);
        motion.dragUpdate(-800);
        // 1000 - 800 = 200, which is under the limit and without speed.
        motion.dragEnd(0); // 20 %: back to rest
        QVERIFY(!motion.closing());
        QTRY_COMPARE(motion.offset(), 0.0);
        QCOMPARE(closed.size(), 0);

        // Two closes while sliding out: one callback.
        motion.close();
        motion.close();
        QVERIFY(motion.closing());
        QTRY_COMPARE(closed.size(), 1);
        // Waits one more full slide, so that a late second signal would be seen.
        QTest::qWait(SwipeBackMotion::settleMs + 50);
        QCOMPARE(closed.size(), 1);
        // After closing, the motion is back at rest and can be used again.
        QCOMPARE(motion.offset(), 0.0);

        // A touch during the slide-out cancels it.
        motion.close();
        QTest::qWait(40);
        // Comes while the page is still sliding, so it takes over from the animation.
        motion.dragUpdate(1);
        QVERIFY(!motion.closing());
        QTest::qWait(SwipeBackMotion::settleMs + 50);
        QCOMPARE(closed.size(), 1);
        // The page stays where the touch caught it and does not jump back to 0.
        QVERIFY(motion.offset() > 0);

        // open() mid-drag returns to rest and replays the slide-in.
        motion.open();
        QCOMPARE(motion.offset(), 0.0);
        // The page starts one window width to the right, with what lies beneath fully visible, and
        // then slides in to 0.
        QCOMPARE(motion.pageX(), 1000.0);
        QCOMPARE(motion.beneathOpacity(), 1.0);
        QTRY_COMPARE(motion.pageX(), 0.0);
        QCOMPARE(motion.beneathOpacity(), 0.0);
        // What lies beneath ends up shifted left by 28 % of the window width of 1000.
        QCOMPARE(motion.beneathShift(), -280.0);
    }

    void swipeBackController() {
        SwipeBackController controller;
        controller.close(); // unbound: nothing
        // Held by pointer so that the test can destroy it while it is still bound.
        auto first = std::make_unique<SwipeBackMotion>();
        SwipeBackMotion second;
        controller.bind(first.get());
        controller.unbind(&second); // not bound to it: stays
        QCOMPARE(controller.motion(), first.get());
        first.reset();
        // The controller notices that its motion is gone and does not keep a dangling pointer.
        QCOMPARE(controller.motion(), nullptr);
        controller.bind(&second);
        second.setWindowWidth(100);
        QSignalSpy closed(&second, &SwipeBackMotion::closed);
        controller.close();
        // Binding again after that works, and close() reaches the new motion.
        QTRY_COMPARE(closed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestKitRules)
#include "test_kit_rules.moc"
