/*
 * Checks the display rules of a conversation without any server: bubble frames, day and time
 * labels, the subtitle line, selection, text width fitting and the choice of a content renderer.
 * Qt Test runs a slot that has a twin ending in _data once per row of the table the twin fills,
 * and the slot fetches its columns by name. Frames are compared as one flat string. The width
 * tests build on each other: the bisection is checked on invented heights, the search that skips
 * steps is checked against the bisection, and the fitting of real text against a plain reference
 * that lays out every step.
 */
#include "features/messages/presentation/bubble_frame.h"
#include "features/messages/presentation/compact_width.h"
#include "features/messages/presentation/conversation_subtitle.h"
#include "features/messages/presentation/message_content_renderers.h"
#include "features/messages/presentation/message_selection.h"
#include "features/messages/presentation/message_time.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using namespace velmorix;
using namespace Qt::StringLiterals;

// Test table columns are stored by meta type, so the structs used as columns are declared here.
// The macro has to stand outside any namespace, hence the fully qualified names.
Q_DECLARE_METATYPE(velmorix::BubbleFrameInputs)
Q_DECLARE_METATYPE(velmorix::BubbleFrame)
Q_DECLARE_METATYPE(velmorix::SubtitleInputs)

namespace {

// The parse result is dereferenced unchecked, so the argument must be a well-formed ISO 8601 time.
Instant at(const QString &iso) {
    return *parseIso8601(iso);
}

// Sets neither a sequence, a delivery state nor a deletion time. Tests that need one set it
// themselves, and the selection test relies on the sequence being absent.
Message textMessage(const QString &id, const QString &sender) {
    Message message;
    message.id = id;
    message.chatId = u"c1"_s;
    message.senderId = sender;
    message.content = MessageContent(u"text"_s, 1, Json{{"text", "hi"}}, u"hi"_s);
    return message;
}

// One string for the whole frame lets a single comparison cover each printed field, and a failure
// shows the complete frame. Each arg() call fills the lowest marker still left, so the calls must
// stay in the order of the numbers. Corners read top left, top right, bottom left, bottom right:
// 16/16/4/16 has its small corner at the bottom left.
QString describe(const BubbleFrame &f) {
    return u"fill %1 corners %2/%3/%4/%5 border %6:%7 shadow %8 pad %9,%10,%11,%12 plated %13 "
           u"transparent %14 gap %15"_s.arg(int(f.fill))
               .arg(f.corners.topLeft)
               .arg(f.corners.topRight)
               .arg(f.corners.bottomLeft)
               .arg(f.corners.bottomRight)
               .arg(int(f.border))
               .arg(f.borderWidth)
               .arg(int(f.shadow))
               .arg(f.padding.left)
               .arg(f.padding.top)
               .arg(f.padding.right)
               .arg(f.padding.bottom)
               .arg(f.plated)
               .arg(f.transparent)
               .arg(f.bottomGap);
}

} // namespace

class TestConversationRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Default inputs describe an incoming message with no neighbour by the same author and no mark
    // on it. Each row names just the fields that differ from that, so a change of a default would
    // shift many rows at once.
    void frame_data() {
        QTest::addColumn<BubbleFrameInputs>("in");
        QTest::addColumn<QString>("expected");
        using C = MessageBubbleChrome;
        using P = MessageMetadataPlacement;
        // fill: 0 none, 1 plate, 2 outgoing, 3 incoming; border: 0 none,
        // 1 failed, 2 selected, 3 highlighted; shadow: 0 none, 1 glow, 2 incoming.
        QTest::newRow("incoming alone") << BubbleFrameInputs{}
                                        << u"fill 3 corners 16/16/4/16 border 0:0 shadow 2 pad "
                                           u"10,6,10,6 plated 0 transparent 0 gap 8"_s;
        // Own bubbles change on their right side. The message above turns the top right corner
        // from 16 to 4, while the bottom right is 4 with or without a message below. What the
        // message below changes is the gap, 2 instead of 8.
        QTest::newRow("own, run above and below")
            << BubbleFrameInputs{.own = true, .sameAuthorAbove = true, .sameAuthorBelow = true}
            << u"fill 2 corners 16/4/16/4 border 0:0 shadow 0 pad 10,6,10,6 plated 0 "
               u"transparent 0 gap 2"_s;
        // With the author above but not below, the top left corner shrinks and the gap stays 8.
        // The reply alone accounts for the top padding of 10 instead of 6.
        QTest::newRow("incoming in a run, a reply")
            << BubbleFrameInputs{.sameAuthorAbove = true, .repliesToAnother = true}
            << u"fill 3 corners 4/16/4/16 border 0:0 shadow 2 pad 10,10,10,6 plated 0 "
               u"transparent 0 gap 8"_s;
        // All three marks are set and the border kind is 1, one unit wide where the other two
        // marks use 2. The glow appears even though an unmarked own bubble has no shadow.
        QTest::newRow("failed wins over selected and highlighted")
            << BubbleFrameInputs{.own = true, .failed = true, .selected = true, .highlighted = true}
            << u"fill 2 corners 16/16/16/4 border 1:1 shadow 1 pad 10,6,10,6 plated 1 "
               u"transparent 0 gap 8"_s;
        // Border kind 2 wins over 3. The fill stays the incoming one, and the glow takes the place
        // of the incoming shadow, since a frame has just one shadow.
        QTest::newRow("selected wins over highlighted")
            << BubbleFrameInputs{.selected = true, .highlighted = true}
            << u"fill 3 corners 16/16/4/16 border 2:2 shadow 1 pad 10,6,10,6 plated 1 "
               u"transparent 0 gap 8"_s;
        QTest::newRow("highlighted")
            << BubbleFrameInputs{.highlighted = true}
            << u"fill 3 corners 16/16/4/16 border 3:2 shadow 1 pad 10,6,10,6 plated 1 "
               u"transparent 0 gap 8"_s;
        // Bare content loses fill and shadow and gets an even padding of 6, yet the corners are
        // still worked out as for any incoming message.
        QTest::newRow("bare, unplated")
            << BubbleFrameInputs{.chrome = C::bare}
            << u"fill 0 corners 16/16/4/16 border 0:0 shadow 0 pad 6,6,6,6 plated 0 "
               u"transparent 0 gap 8"_s;
        // The failure needs something to draw its border on, so the fill goes from 0 to 1. Unlike
        // an ordinary failed bubble, this one gets no glow.
        QTest::newRow("bare, failed: plate")
            << BubbleFrameInputs{.chrome = C::bare, .failed = true}
            << u"fill 1 corners 16/16/4/16 border 1:1 shadow 0 pad 6,6,6,6 plated 1 "
               u"transparent 0 gap 8"_s;
        // Transparent goes together with fill 0, but the incoming shadow stays. The next row adds
        // header lines and nothing else, which shows that they alone decide between the two
        // results.
        QTest::newRow("seamless media, overlay, no header: transparent")
            << BubbleFrameInputs{.chrome = C::edgeToEdge, .placement = P::overlay, .seamless = true}
            << u"fill 0 corners 16/16/4/16 border 0:0 shadow 2 pad 0,0,0,0 plated 0 "
               u"transparent 1 gap 8"_s;
        QTest::newRow("seamless media with a sender line keeps its fill")
            << BubbleFrameInputs{.chrome = C::edgeToEdge,
                                 .placement = P::overlay,
                                 .seamless = true,
                                 .hasHeaderLines = true}
            << u"fill 3 corners 16/16/4/16 border 0:0 shadow 2 pad 0,0,0,0 plated 0 "
               u"transparent 0 gap 8"_s;
        // No fill, padding or shadow is given, but the corners still follow the side of an own
        // message, with the 4 at the bottom right.
        QTest::newRow("owned surface")
            << BubbleFrameInputs{.chrome = C::ownedSurface, .own = true}
            << u"fill 0 corners 16/16/16/4 border 0:0 shadow 0 pad 0,0,0,0 plated 0 "
               u"transparent 0 gap 8"_s;
    }
    void frame() {
        QFETCH(BubbleFrameInputs, in);
        QFETCH(QString, expected);
        QCOMPARE(describe(bubbleFrameFor(in)), expected);
    }

    // The expected form is the type name, a dot and the value name, so renaming an enum or one of
    // its values means changing these strings too.
    void enumNames() {
        QCOMPARE(debugName(MessageBubbleChrome::edgeToEdge), u"MessageBubbleChrome.edgeToEdge"_s);
        QCOMPARE(debugName(MessageMetadataPlacement::belowCaption),
                 u"MessageMetadataPlacement.belowCaption"_s);
    }

    // Times are given in UTC while the label depends on calendar days in the row's zone, not on
    // hours elapsed. In the last row Berlin moves from UTC+1 to UTC+2: 23:30Z is 00:30 on 29 March
    // and 22:10Z is 00:10 on 30 March. Only 22 hours and 40 minutes lie between them, so dividing
    // by 24 hours would give zero days, yet the label must be the one for yesterday.
    void day_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("expected");
        // Moscow is UTC+3 all year.
        QTest::newRow("same day") << u"Europe/Moscow"_s << u"2026-03-05T05:00:00Z"_s
                                  << u"2026-03-05T20:00:00Z"_s << u"Сегодня"_s;
        // Two minutes apart, but 20:59Z is 23:59 on 4 March in Moscow and 21:01Z is 00:01 on 5
        // March.
        QTest::newRow("23:59 seen at 00:01") << u"Europe/Moscow"_s << u"2026-03-04T20:59:00Z"_s
                                             << u"2026-03-04T21:01:00Z"_s << u"Вчера"_s;
        // 21:30Z on 4 March is already 00:30 on 5 March in Moscow, the same local day as the
        // current time of 23:00. Comparing UTC dates would give yesterday.
        QTest::newRow("UTC date differs, local date not")
            << u"Europe/Moscow"_s << u"2026-03-04T21:30:00Z"_s << u"2026-03-05T20:00:00Z"_s
            << u"Сегодня"_s;
        // From two days back the date itself is shown, without the year while it is the current
        // one.
        QTest::newRow("two days") << u"Europe/Moscow"_s << u"2026-03-03T10:00:00Z"_s
                                  << u"2026-03-05T10:00:00Z"_s << u"3 марта"_s;
        // Also two days back, but in another year, so the year is added.
        QTest::newRow("last year") << u"Europe/Moscow"_s << u"2025-12-31T10:00:00Z"_s
                                   << u"2026-01-02T10:00:00Z"_s << u"31 декабря 2025"_s;
        // One day back across New Year: the word for yesterday takes precedence over the date with
        // its year.
        QTest::newRow("yesterday across the year")
            << u"Europe/Moscow"_s << u"2025-12-31T10:00:00Z"_s << u"2026-01-01T10:00:00Z"_s
            << u"Вчера"_s;
        // The night the clocks go forward is 23 hours long.
        QTest::newRow("yesterday before a clock change")
            << u"Europe/Berlin"_s << u"2026-03-28T23:30:00Z"_s << u"2026-03-29T22:10:00Z"_s
            << u"Вчера"_s;
    }
    void day() {
        QFETCH(QString, zone);
        QFETCH(QString, time);
        QFETCH(QString, now);
        QFETCH(QString, expected);
        const QTimeZone tz(zone.toUtf8());
        // Zone rules may come from the system. This check reports an unknown zone as such, before
        // it could show up as a puzzling wrong label.
        QVERIFY(tz.isValid());
        QCOMPARE(formatMessageDay(at(time), at(now), tz), expected);
    }

    // Seconds are cut off, not rounded: 06:05:59Z becomes 09:05, not 09:06. The first case also
    // shows the leading zero of the hour, the second the 24-hour form.
    void time() {
        const QTimeZone moscow("Europe/Moscow");
        QCOMPARE(formatMessageTime(at(u"2026-03-05T06:05:59Z"_s), moscow), u"09:05"_s);
        QCOMPARE(formatMessageTime(at(u"2026-03-05T20:59:00Z"_s), moscow), u"23:59"_s);
    }

    // The inputs are, in order, the chat kind, the names of those typing, the peer's presence and
    // the title of the parent chat. The tone column is an int, which spares the enum a meta type
    // declaration. Typing comes before presence, and presence before the plain name of the chat
    // kind.
    void subtitle_data() {
        QTest::addColumn<SubtitleInputs>("in");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        const SubtitlePeer online{u"В сети"_s, true, false};
        // Differs from the online peer in the last flag alone, so the rows using the two show that
        // this flag keeps the text and turns the tone from accent to grey.
        const SubtitlePeer stale{u"В сети"_s, true, true};
        QTest::newRow("one typist") << SubtitleInputs{ChatKind::group, {u"Анна"_s}, {}, {}}
                                    << u"Анна печатает…"_s << int(SubtitleTone::typing);
        QTest::newRow("two typists")
            << SubtitleInputs{ChatKind::group, {u"Анна"_s, u"Борис"_s}, {}, {}}
            << u"Анна и Борис печатают…"_s << int(SubtitleTone::typing);
        // Two names are spelled out and the rest counted: three typists less two names leaves 1.
        // The placeholder for an unknown person takes a place like any other name.
        QTest::newRow("three typists, one unknown")
            << SubtitleInputs{ChatKind::group, {u"Анна"_s, u"Кто-то"_s, u"Вера"_s}, {}, {}}
            << u"Анна, Кто-то и ещё 1 печатают…"_s << int(SubtitleTone::typing);
        // The peer is online as well, but typing wins. The name given is left out of the text, as
        // a direct chat has only one other person.
        QTest::newRow("direct typing") << SubtitleInputs{ChatKind::direct, {u"Анна"_s}, online, {}}
                                       << u"печатает…"_s << int(SubtitleTone::typing);
        QTest::newRow("peer online") << SubtitleInputs{ChatKind::direct, {}, online, {}}
                                     << u"В сети"_s << int(SubtitleTone::accent);
        QTest::newRow("stale presence is grey") << SubtitleInputs{ChatKind::direct, {}, stale, {}}
                                                << u"В сети"_s << int(SubtitleTone::grey);
        QTest::newRow("direct, peer unknown") << SubtitleInputs{ChatKind::direct, {}, {}, {}}
                                              << u"Личный чат"_s << int(SubtitleTone::grey);
        QTest::newRow("group") << SubtitleInputs{ChatKind::group, {}, {}, {}} << u"Групповой чат"_s
                               << int(SubtitleTone::grey);
        QTest::newRow("channel") << SubtitleInputs{ChatKind::channel, {}, {}, {}} << u"Канал"_s
                                 << int(SubtitleTone::grey);
        QTest::newRow("thread with parent")
            << SubtitleInputs{ChatKind::thread, {}, {}, u"Команда"_s} << u"Ветка в «Команда»"_s
            << int(SubtitleTone::grey);
        QTest::newRow("thread") << SubtitleInputs{ChatKind::thread, {}, {}, {}} << u"Ветка"_s
                                << int(SubtitleTone::grey);
        // A name of spaces is dropped. That empties the list of typists, so the line reads as if
        // nobody were typing.
        QTest::newRow("blank names fall back to the kind")
            << SubtitleInputs{ChatKind::group, {u"  "_s}, {}, {}} << u"Групповой чат"_s
            << int(SubtitleTone::grey);
        // Default inputs must give an empty line in grey, not the label of some other kind.
        QTest::newRow("unknown kind") << SubtitleInputs{} << QString() << int(SubtitleTone::grey);
    }
    void subtitle() {
        QFETCH(SubtitleInputs, in);
        QFETCH(QString, text);
        QFETCH(int, tone);
        const ConversationSubtitle line = conversationSubtitle(in);
        QCOMPARE(line.text, text);
        QCOMPARE(int(line.tone), tone);
    }

    // A message can be selected once it has a sequence, has a sender and is not pending. Three
    // refused starts each break one of these conditions, and a refused start must leave the
    // selection off.
    void selectionStartsOffAndRefusesNotices() {
        // Adds the sequence that textMessage leaves out, so each refusal below comes from the one
        // thing its message lacks.
        const auto stored = [](const QString &id, const QString &sender) {
            Message message = textMessage(id, sender);
            message.sequence = 1;
            return message;
        };
        MessageSelection selection;
        QVERIFY(!selection.active());
        QCOMPARE(selection.count(), 0);
        Message pending = stored(u"m1"_s, u"u1"_s);
        pending.delivery = MessageDelivery::pending;
        selection.start(pending);
        // This message is stored but has an empty sender id.
        selection.start(stored(u"m0"_s, QString()));
        selection.start(textMessage(u"m9"_s, u"u1"_s)); // never stored: no sequence
        QVERIFY(!selection.active());
        // Created after the refused starts, so it counts only what follows: the start, the toggle
        // and the exit, three signals in all.
        QSignalSpy changed(&selection, &MessageSelection::changed);
        selection.start(stored(u"m2"_s, u"u1"_s));
        QVERIFY(selection.active());
        QVERIFY(selection.isSelected(u"m2"_s));
        QVERIFY(selection.toggle(stored(u"m3"_s, u"u1"_s)));
        QCOMPARE(selection.count(), 2);
        selection.exit();
        QVERIFY(!selection.active());
        QCOMPARE(changed.count(), 3);
    }

    // The search gets a lower bound, then the smallest and largest width allowed, and looks for
    // the narrowest width that is no taller than the largest one.
    void compactWidthBisects() {
        // A text 100 units long in lines of 10 units of height.
        int layouts = 0;
        // Counts its calls, because the number of layouts is checked along with the result.
        const auto heightAt = [&layouts](double width) {
            ++layouts;
            // At 60 this gives 2 lines and a height of 20. It stays 20 down to a width of exactly
            // 50 and becomes 30 just below, so 50 is the limit the search closes in on.
            return std::ceil(100 / width) * 10;
        };
        // Twelve steps end just above 50, rounded up.
        QCOMPARE(compactWidth(heightAt, 8, 0, 60), 51.0);
        // Twelve steps and one layout at the maximum, which supplies the height to keep.
        QVERIFY(layouts <= 13);
        // Fixed constraints lay out nothing.
        QCOMPARE(compactWidth(heightAt, 8, 40, 40), 40.0);
    }

    void compactLinesWidthSkipsKnownSteps() {
        // 40 words three units wide with a space of one between them,
        // broken into lines of as many as fit.
        int layouts = 0;
        // Reports the widest line along with the height. A line of n words takes 4n - 1 units: at
        // 33, floor(34 / 4) gives 8 words, 31 units wide, in 5 lines. Any width from 31 to 33
        // breaks the text the same way, and that is what lets a search skip steps.
        const auto layOut = [&layouts](double width) {
            ++layouts;
            const double perLine = std::max(1.0, std::floor((width + 1) / 4));
            return LinesLaidOut{std::ceil(40 / perLine) * 10, perLine * 4 - 1};
        };
        // Hides the widest line from the plain bisection, which therefore has to lay out each
        // step.
        const auto heightAt = [&layOut](double width) { return layOut(width).height; };
        // The three maxima lead to different line counts. At 33 there are 5 lines, which need at
        // least 31 units; at 60 there are 3, which need 14 words a line or 55 units; at 99.5 there
        // are 2, which need 20 words or 79 units.
        for (const double max : {33.0, 60.0, 99.5}) {
            layouts = 0;
            const double everyStep = compactWidth(heightAt, 1, 0, max);
            const int everyStepLayouts = layouts;
            layouts = 0;
            QCOMPARE(compactLinesWidth(layOut, 0, 1, 0, max), everyStep);
            // Equal widths alone would also pass if nothing were skipped, so the count has to be
            // strictly lower as well.
            QVERIFY2(layouts < everyStepLayouts, qPrintable(QString::number(layouts)));
        }
    }

    void fittedWidthAsEveryStepLaidOut() {
        // The fitting as it was before steps were skipped: every bisection
        // step breaks the text into lines again.
        const auto everyStep = [](const QString &text, const QFont &font, double max) {
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            std::vector<std::unique_ptr<QTextLayout>> layouts;
            // QTextLayout handles one paragraph and does not break at a newline, so each paragraph
            // gets its own layout. Heights are then added up, while the widest line is the maximum
            // over all of them.
            for (const QString &line : text.split(u'\n')) {
                layouts.push_back(std::make_unique<QTextLayout>(line, font));
                layouts.back()->setTextOption(option);
                // Keeps layout data after endLayout, as the same objects are laid out again at
                // each step.
                layouts.back()->setCacheEnabled(true);
            }
            // A negative width stands for no limit and is replaced by one far beyond any text
            // here. The result is the total height and the widest line.
            const auto layOut = [&layouts](double width) {
                double height = 0;
                double widest = 0;
                for (const auto &layout : layouts) {
                    // Drops the lines of the previous step, so one set of layouts serves all
                    // widths.
                    layout->beginLayout();
                    for (QTextLine line = layout->createLine(); line.isValid();
                         line = layout->createLine()) {
                        line.setLineWidth(width >= 0 ? width : 1e6);
                        height += line.height();
                        widest = std::max(widest, line.naturalTextWidth());
                    }
                    layout->endLayout();
                }
                return std::pair{height, widest};
            };
            const double natural = layOut(-1).second;
            if (natural <= max)
                return std::ceil(natural);
            return compactWidth([&layOut](double width) { return layOut(width).first; },
                                layOut(0).second, 0, max);
        };
        // Words of every length, links, emoji, italic and bold faces: the
        // same width to the pixel.
        const QStringList words{u"да"_s,
                                u"сообщение"_s,
                                u"Ок,"_s,
                                u"проверил"_s,
                                u"fff"_s,
                                u"ссылку:"_s,
                                u"😀"_s,
                                u"и"_s,
                                u"выкладывать"_s,
                                u"на"_s,
                                u"стенд."_s,
                                u"11:00"_s,
                                u"https://tracker.example.com/issues/48213"_s,
                                u"W"_s};
        struct Face {
            int size;
            bool italic;
            bool bold;
        };
        QList<QFont> fonts;
        for (const Face face :
             {Face{14, false, false}, Face{12, true, false}, Face{13, false, true}}) {
            QFont font;
            font.setPixelSize(face.size);
            font.setItalic(face.italic);
            font.setBold(face.bold);
            fonts.append(font);
        }
        // A fixed seed and a generator of its own give the same texts on each run, so a failure
        // can be repeated.
        quint32 seed = 7;
        const auto next = [&seed](quint32 bound) {
            // Unsigned arithmetic wraps around by definition. The low bits of such a generator
            // repeat after few steps, so they are shifted out before the remainder is taken. The
            // bound must not be zero.
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % bound;
        };
        int compared = 0;
        for (int t = 0; t < 150; ++t) {
            QString text;
            // Gives 2 to 61 words.
            const quint32 count = 2 + next(60);
            for (quint32 w = 0; w < count; ++w) {
                // Nothing goes before the first word. After that about one separator in twelve is
                // a newline, so many texts have several paragraphs, each wrapped by itself.
                if (w > 0)
                    text += next(12) == 0 ? u'\n' : u' ';
                text += words[qsizetype(next(quint32(words.size())))];
            }
            for (const QFont &font : fonts) {
                for (const double max : {96.0, 213.0, 300.0, 420.0}) {
                    QCOMPARE(MessageTextFitting::fittedWidth(text, font, max),
                             everyStep(text, font, max));
                    ++compared;
                }
            }
        }
        // 1800 comparisons: proof that the loops really ran in full.
        QCOMPARE(compared, 150 * 3 * 4);
    }

    void fittedTextWidth() {
        QFont font;
        font.setPixelSize(14);
        const QString one = u"Коротко"_s;
        const double oneLine = MessageTextFitting::fittedWidth(one, font, 300);
        // A short text stays on one line and gets its own width, well below the maximum.
        QVERIFY(oneLine > 0 && oneLine < 300);
        // Equal to its own ceiling, so the answer is a whole number of pixels.
        QCOMPARE(oneLine, std::ceil(oneLine));
        // Two lines at the maximum stay two lines, narrower; so do the lines
        // of several paragraphs.
        const QStringList texts{
            u"Длинное сообщение, которое не помещается в одну строку пузыря"_s,
            u"Первый абзац, довольно длинный, чтобы перенестись на вторую строку\n\nИ второй, "
            u"короткий\nтретий абзац тоже длиннее одной строки пузыря, пусть и ненамного"_s};
        // Fitted at `width`, the text keeps the lines and height it has at
        // `max` and is the narrowest whole width that does.
        const auto fitsAsAtMax = [](const QString &text, const QFont &font, double max,
                                    double width) {
            QTextDocument atMax;
            // The default margin of a document would take its share of the text width and add to
            // the height, and neither is part of the fitted width.
            atMax.setDocumentMargin(0);
            atMax.setDefaultFont(font);
            atMax.setPlainText(text);
            atMax.setTextWidth(max);
            QTextDocument fitted;
            fitted.setDocumentMargin(0);
            fitted.setDefaultFont(font);
            fitted.setPlainText(text);
            fitted.setTextWidth(width);
            const bool same = fitted.lineCount() == atMax.lineCount() &&
                              fitted.size().height() == atMax.size().height();
            // Rounding up can leave the answer almost a pixel above the true limit, so one pixel
            // less might still fit. Two pixels less cannot, and must make the text taller.
            fitted.setTextWidth(width - 2);
            return same && fitted.size().height() > atMax.size().height();
        };
        for (const QString &text : texts) {
            const double fittedWidth = MessageTextFitting::fittedWidth(text, font, 300);
            QVERIFY(fittedWidth < 300);
            QVERIFY(fitsAsAtMax(text, font, 300, fittedWidth));
        }
        // Asked again, as a bubble's text does while its row is built, and
        // then at another width and in another size: each answer fits its
        // own question.
        const QString text = texts.first();
        const double at300 = MessageTextFitting::fittedWidth(text, font, 300);
        QCOMPARE(MessageTextFitting::fittedWidth(text, font, 300), at300);
        const double at200 = MessageTextFitting::fittedWidth(text, font, 200);
        QVERIFY(at200 < 200);
        QVERIFY(fitsAsAtMax(text, font, 200, at200));
        QFont larger = font;
        larger.setPixelSize(20);
        // Same text and maximum, different font size. If answers were remembered without the font,
        // the value for 14 pixels would come back here.
        const double inLarger = MessageTextFitting::fittedWidth(text, larger, 300);
        QVERIFY(inLarger != at300);
        QVERIFY(fitsAsAtMax(text, larger, 300, inLarger));
        QCOMPARE(MessageTextFitting::fittedWidth(text, font, 300), at300);
        // More texts than are kept, asked twice over as a long list scrolled
        // down and back: the ones let go are fitted anew to the same answer.
        QList<double> widths;
        // The number makes each of the 1500 texts distinct, so none can reuse the answer of
        // another.
        for (int i = 0; i < 1500; ++i)
            widths.append(MessageTextFitting::fittedWidth(
                u"Сообщение %1 о плане релиза на неделю"_s.arg(i), font, 300));
        for (int i = 0; i < 1500; ++i)
            QCOMPARE(MessageTextFitting::fittedWidth(
                         u"Сообщение %1 о плане релиза на неделю"_s.arg(i), font, 300),
                     widths[i]);
        QCOMPARE(MessageTextFitting::fittedWidth(text, font, 300), at300);
    }

    void registryOrderAndFallback() {
        Message deleted = textMessage(u"m1"_s, u"u1"_s);
        // The deletion time alone makes the message a tombstone. Its content is still the text
        // "hi", which must not be shown.
        deleted.deletedAt = at(u"2026-01-01T00:00:00Z"_s);
        const auto &standard = MessageContentRendererRegistry::standard();
        const MessageContentPresentation gone = standard.render({deleted, false});
        QCOMPARE(int(gone.body), int(MessageContentBody::deletedText));
        QCOMPARE(gone.text, u"Сообщение удалено"_s);
        QCOMPARE(int(gone.metadataPlacement), int(MessageMetadataPlacement::embedded));

        Message unknown = textMessage(u"m2"_s, u"u1"_s);
        // No standard renderer claims this kind, so the message falls through to the last resort,
        // which shows the fallback text carried in the content.
        unknown.content = MessageContent(u"poll"_s, 3, Json::object(), u"Опрос"_s);
        const MessageContentPresentation fallback = standard.render({unknown, true});
        QCOMPARE(int(fallback.body), int(MessageContentBody::textWithMeta));
        QCOMPARE(fallback.text, u"Опрос"_s);
        QCOMPARE(int(fallback.chrome), int(MessageBubbleChrome::inset));

        // A prepended renderer is asked first, even for a tombstone.
        class Claims final : public MessageContentRenderer {
        public:
            // Answers for any message. The registry takes the first renderer that returns a value,
            // so those behind this one are not reached.
            std::optional<MessageContentPresentation>
            render(const MessageContentRenderContext &) const override {
                MessageContentPresentation p;
                p.chrome = MessageBubbleChrome::bare;
                return p;
            }
        };
        // Yields a new registry with one renderer more, while the standard one stays as it was.
        const auto front = standard.prepending({std::make_shared<Claims>()});
        QCOMPARE(front.renderers().size(), standard.renderers().size() + 1);
        // The same tombstone that gave the deleted text above now gets the bare chrome.
        QCOMPARE(int(front.render({deleted, false}).chrome), int(MessageBubbleChrome::bare));
    }
};

// Fonts and text layouts need a running application object, which this macro creates before the
// slots run. The moc file is included below because the Q_OBJECT class is defined in a source
// file.
QTEST_MAIN(TestConversationRules)
#include "test_conversation_rules.moc"
