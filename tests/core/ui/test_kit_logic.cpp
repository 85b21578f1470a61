/*
 * Checks the parts of the UI kit that work without a window: limiting text by code points, the
 * one-time code rule, toasts and the shared glass motion state. The text tests pass in plain
 * values and compare results. The toast tests go by the handle that show() returns, which decides
 * whether a later close or action still applies. The motion test counts users of one shared
 * instance and has to give back each use it takes, because that instance lives on after it.
 */
#include "core/ui/code_point_limit.h"
#include "core/ui/glass_motion.h"
#include "core/ui/otp_rule.h"
#include "core/ui/toast_messenger.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// A count of zero or less gives an empty string.
QString repeat(const QString &unit, int times) {
    QString result;
    for (int i = 0; i < times; ++i)
        result += unit;
    return result;
}

// Each of these three is one visible character that must not be split. They also differ in UTF-16
// length: the flag takes 4 units, the family 8 and the accented letter 2, so counting QChars would
// give other results.
const QString flag = u"\U0001F1F7\U0001F1FA"_s;                         // two code points
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // five code points
const QString accented = u"e\u0301"_s;                                  // two code points

} // namespace

class TestKitLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countsCodePoints_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("ascii") << u"abc"_s << 3;
        QTest::newRow("surrogate pair once") << u"\U0001F600"_s << 1;
        // A high surrogate without its partner counts as one and must not swallow the letter after
        // it, so the total is 2.
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + u"a"_s << 2;
        QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << 1;
        QTest::newRow("flag") << flag << 2;
        QTest::newRow("family") << family << 5;
    }
    void countsCodePoints() {
        QFETCH(QString, text);
        QFETCH(int, count);
        QCOMPARE(CodePointLimit::countCodePoints(text), count);
    }

    void fitKeepsWholeClusters_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << 5 << u"abcde"_s << u"abcde"_s;
        // Five ordinary letters fit and the sixth is cut.
        QTest::newRow("cut at end") << 5 << u"abcdef"_s << u"abcde"_s;
        // 119 letters and the flag's 2 code points make 121, one too many. The flag goes as a
        // whole, and the b behind it must not move up into the free place.
        QTest::newRow("flag would cross")
            << 120 << repeat(u"a"_s, 119) + flag + u"b"_s << repeat(u"a"_s, 119);
        // 117 + 5 = 122. Three more code points would fit, but they would leave a broken part of
        // the family, so the result stays at 117.
        QTest::newRow("family dropped whole")
            << 120 << repeat(u"a"_s, 117) + family << repeat(u"a"_s, 117);
        // 3 + 2 = 5 is over the limit of 4. Keeping the bare e would change the letter, so it is
        // dropped together with its accent.
        QTest::newRow("combining mark kept with base") << 4 << u"abc"_s + accented << u"abc"_s;
        QTest::newRow("combining within") << 5 << u"abc"_s + accented << u"abc"_s + accented;
        QTest::newRow("zero") << 0 << u"a"_s << QString();
    }
    void fitKeepsWholeClusters() {
        QFETCH(int, limit);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(CodePointLimit(limit).fit(text), expected);
    }

    void pasteOverTheLimit() {
        // 200 code points pasted under 120: the first whole clusters, which
        // may be fewer than 120 code points.
        QString pasted = repeat(u"x"_s, 119) + flag;
        // The text starts at 119 + 2 = 121 code points, and 79 more are added behind the flag.
        while (CodePointLimit::countCodePoints(pasted) < 200)
            pasted += u"y"_s;
        const QString kept = CodePointLimit(120).fit(pasted);
        // The flag would end at 121, so fitting stops before it, although one place is free and
        // single letters follow.
        QCOMPARE(CodePointLimit::countCodePoints(kept), 119);
    }

    void formatEditUpdate() {
        // The values below list the text, the selection's base and extent, and then the composing
        // range's start and end.
        const CodePointLimit limit(5);
        // Equal to the limit: unchanged, composing range included.
        const EditingValue exact{u"abcde"_s, 2, 2, 0, 5};
        QCOMPARE(limit.formatEditUpdate({}, exact), exact);

        // A sixth letter at the end: the text stays as it was.
        EditingValue typed = limit.formatEditUpdate({u"abcde"_s, 5, 5}, {u"abcdef"_s, 6, 6, 5, 6});
        QCOMPARE(typed.text, u"abcde"_s);
        QCOMPARE(typed.selectionBase, 5);
        // -1 means no composing range. The old one covered the sixth letter, which no longer
        // exists.
        QCOMPARE(typed.composingStart, -1);

        // Typing after the second letter: inserted there, the text loses its
        // last letter, the caret stays after the inserted letter.
        typed = limit.formatEditUpdate({}, {u"abXcde"_s, 3, 3});
        QCOMPARE(typed.text, u"abXcd"_s);
        QCOMPARE(typed.selectionBase, 3);
        QCOMPARE(typed.selectionExtent, 3);

        // A backward selection beyond the cut comes back forward and clamped.
        typed = limit.formatEditUpdate({}, {u"abcdefgh"_s, 8, 1});
        QCOMPARE(typed.text, u"abcde"_s);
        // Base 8 and extent 1 are put in ascending order, and the far end is then pulled from 8
        // back to the new length of 5.
        QCOMPARE(typed.selectionBase, 1);
        QCOMPARE(typed.selectionExtent, 5);
    }

    void otpRule_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("complete");
        QTest::newRow("six digits") << u"123456"_s << true;
        QTest::newRow("leading zeros") << u"000012"_s << true;
        QTest::newRow("five") << u"12345"_s << false;
        QTest::newRow("seven") << u"1234567"_s << false;
        QTest::newRow("letter") << u"12a456"_s << false;
        // Six characters that a number parser would accept; the rule looks at each character
        // instead.
        QTest::newRow("sign") << u"+12345"_s << false;
        QTest::newRow("hex") << u"0x1a2b"_s << false;
        QTest::newRow("space") << u" 12345"_s << false;
        // Unicode counts these as digits, and so does QChar::isDigit(), so the rule has to ask for
        // 0 to 9 explicitly.
        QTest::newRow("arabic-indic digits") << u"\u0661\u0662\u0663\u0664\u0665\u0666"_s << false;
    }
    void otpRule() {
        QFETCH(QString, code);
        QFETCH(bool, complete);
        QCOMPARE(OtpRule::isComplete(code), complete);
    }

    void otpSanitizeAndShake() {
        QCOMPARE(OtpRule::sanitize(u"12-34 56"_s), u"123456"_s);
        // Surplus digits are cut from the end, so the first six remain.
        QCOMPARE(OtpRule::sanitize(u"12345678"_s), u"123456"_s);
        QCOMPARE(OtpRule::sanitize(u"ab"_s), QString());
        // The argument is the progress from 0 to 1. The swings peak at the odd eighths with
        // shrinking size, -8, 7, -5 and 3, and both ends are at rest.
        QCOMPARE(OtpRule::shakeOffset(0), 0.0);
        QCOMPARE(OtpRule::shakeOffset(1.0 / 8), -8.0);
        QCOMPARE(OtpRule::shakeOffset(3.0 / 8), 7.0);
        QCOMPARE(OtpRule::shakeOffset(5.0 / 8), -5.0);
        QCOMPARE(OtpRule::shakeOffset(7.0 / 8), 3.0);
        QCOMPARE(OtpRule::shakeOffset(1), 0.0);
        // Halfway between the first two peaks: (-8 + 7) / 2 = -0.5.
        QCOMPARE(OtpRule::shakeOffset(2.0 / 8), -0.5);
    }

    void toastReplacesAtOnceAndTimesOut() {
        ToastMessenger messenger;
        QSignalSpy changed(&messenger, &ToastMessenger::toastChanged);
        const int first = showToastOn(messenger, u"Ссылка скопирована"_s, AppToastTone::Success);
        QVERIFY(messenger.isVisible());
        // A toast without an action stays for 4 seconds. The lower bound leaves 100 ms for the
        // time already spent since it was shown.
        QVERIFY(messenger.remainingMs() > 3900 && messenger.remainingMs() <= 4000);
        const int second = messenger.show(
            {u"Не удалось открыть профиль"_s, u"Повторить"_s, {}, AppToastTone::Failure});
        QVERIFY(second != first);
        QCOMPARE(messenger.message(), u"Не удалось открыть профиль"_s);
        QCOMPARE(messenger.tone(), AppToastTone::Failure);
        // A toast with an action label stays longer, so that there is time to reach the button.
        QVERIFY(messenger.remainingMs() > 6900);
        // The replaced toast's handle is stale.
        messenger.close(first);
        QVERIFY(messenger.isVisible());
        // One signal for each show(). Replacing a toast adds none for the one that went away, and
        // neither does closing with the stale handle.
        QCOMPARE(changed.size(), 2);

        messenger.show({u"x"_s, std::nullopt, {}, AppToastTone::Neutral});
        // Runs in real time: the 4 second toast must vanish by itself within the 5 seconds
        // allowed.
        QTRY_VERIFY_WITH_TIMEOUT(!messenger.isVisible(), 5000);
    }

    void toastActionRunsOnceAfterHiding() {
        ToastMessenger messenger;
        int runs = 0;
        // Starts as true, so a false at the end can only have been written by the action.
        bool visibleDuringAction = true;
        const int handle = messenger.show({u"m"_s, u"Повторить"_s,
                                           [&] {
                                               ++runs;
                                               visibleDuringAction = messenger.isVisible();
                                           },
                                           AppToastTone::Neutral});
        messenger.triggerAction(handle);
        // The first call already closed the toast, so the same handle no longer triggers anything.
        messenger.triggerAction(handle);
        QCOMPARE(runs, 1);
        QVERIFY(!visibleDuringAction);

        // A label without a callback only closes.
        const int bare = messenger.show({u"m"_s, u"Ок"_s, {}, AppToastTone::Neutral});
        messenger.triggerAction(bare);
        QVERIFY(!messenger.isVisible());

        // An action may show the next toast; it stays.
        const int chained = messenger.show(
            {u"a"_s, u"Ещё"_s, [&] { showToastOn(messenger, u"b"_s); }, AppToastTone::Neutral});
        messenger.triggerAction(chained);
        // The old toast is hidden before its action runs. In the other order, the hiding would
        // take away the toast that the action has just shown.
        QVERIFY(messenger.isVisible());
        QCOMPARE(messenger.message(), u"b"_s);
    }

    void accessibleNavigationKeepsActionToasts() {
        ToastMessenger messenger;
        messenger.setAccessibleNavigation(true);
        messenger.show({u"m"_s, u"Повторить"_s, {}, AppToastTone::Neutral});
        // -1 means no time limit: with accessible navigation on, a toast with an action waits for
        // the user.
        QCOMPARE(messenger.remainingMs(), -1);
        messenger.show({u"m"_s, std::nullopt, {}, AppToastTone::Neutral});
        // Without an action there is nothing to reach, so the usual time still applies.
        QVERIFY(messenger.remainingMs() > 3900);
        QCOMPARE(toText(AppToastTone::Caution), u"AppToastTone.caution"_s);
    }

    void glassMotionUsers() {
        // One instance for the whole process, so the test must leave it without users and with a
        // zero offset.
        GlassMotion &motion = GlassMotion::instance();
        QSignalSpy changed(&motion, &GlassMotion::changed);
        motion.acquire();
        motion.acquire();
        bool cancelled = false;
        // The callback is how the source is told to stop; it is expected to run when the last user
        // leaves.
        motion.attachSource([&] { cancelled = true; });
        motion.setOffset({0.5, 0});
        // Only the offset notified. Neither the two acquire() calls nor attaching the source did.
        QCOMPARE(changed.size(), 1);
        motion.release(); // users left: nothing changes
        QCOMPARE(motion.offset(), QPointF(0.5, 0));
        QVERIFY(!cancelled);
        motion.release(); // the last one: source dropped, offset reset
        QVERIFY(cancelled);
        QCOMPARE(motion.offset(), QPointF());
        // The second signal comes from resetting the offset from 0.5 to zero.
        QCOMPARE(changed.size(), 2);
        motion.acquire();
        motion.release(); // offset already zero: nobody notified
        motion.release(); // more releases than users: ignored
        QCOMPARE(changed.size(), 2);
        // The count stops at zero. If it went below, the next acquire() would not count as a first
        // user.
        QCOMPARE(motion.users(), 0);
    }
};

QTEST_GUILESS_MAIN(TestKitLogic)
#include "test_kit_logic.moc"
