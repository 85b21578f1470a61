/*
 * Exercises the message editor and the snippet composer state directly, with no window, and checks
 * only what they expose publicly. The editor cases build a message, change the text through the
 * editor's controller and read back mention spans, revision and disposal flags. The snippet cases
 * set title, code and language, then check whether sending is allowed together with the matching
 * error text. Every case builds its own object, so nothing mutable carries over between them.
 */
#include "features/messages/presentation/message_editor.h"
#include "features/messages/presentation/snippet_composer_state.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Chat and sender are fixed, so two messages from here differ only in id, revision, text and
// annotations.
Message ownMessage(const QString &id, std::int64_t revision, const QString &text,
                   std::optional<Json> annotations = std::nullopt) {
    Message message;
    message.id = id;
    message.chatId = u"c1"_s;
    message.senderId = u"me"_s;
    message.revision = revision;
    message.content = MessageContent::text(text, std::move(annotations));
    return message;
}

// Flattens spans to strings such as "u1 3..7 Bob", so one QCOMPARE covers every field and the
// order of the spans, and a failure prints readable values.
QStringList describe(const std::vector<MentionSpan> &spans) {
    QStringList out;
    for (const MentionSpan &s : spans)
        out << u"%1 %2..%3 %4"_s.arg(s.userId).arg(s.start).arg(s.end).arg(s.displayName);
    return out;
}

// The end offset is exclusive: in "hi @Bob ok" the @ is at 3 and the last b at 6, so 3..7 covers
// "@Bob".
const Json bobMentioned{
    {"version", 1}, {"mentions", Json::array({Json{{"userId", "u1"}, {"start", 3}, {"end", 7}}})}};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data instead supplies the rows for
// its namesake. QFETCH must repeat the column's name and exact type.
class TestMessageEditor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsWithTheTextTheMentionsAndTheCursorAtTheEnd() {
        MessageEditor editor(ownMessage(u"m1"_s, 1, u"hi @Bob ok"_s, bobMentioned));
        QCOMPARE(editor.controller()->text(), u"hi @Bob ok"_s);
        // The text is 10 UTF-16 units long; equal start and end mean a bare cursor with nothing
        // selected.
        QCOMPARE(editor.controller()->selectionStart(), 10);
        QCOMPARE(editor.controller()->selectionEnd(), 10);
        QVERIFY(!editor.mentions()->hasQuery());
        QCOMPARE(describe(editor.spans()), QStringList{u"u1 3..7 Bob"_s});

        // Editing around the mention keeps it; editing inside drops it.
        editor.controller()->setValue(u"hi @Bob, ok"_s, 7, 7);
        // The comma went in at offset 7, which is the exclusive end, so it lies outside the span.
        QCOMPARE(describe(editor.spans()), QStringList{u"u1 3..7 Bob"_s});
        // Removes the "o" at offset 5, inside 3..7; the span is dropped, not shortened.
        editor.controller()->setValue(u"hi @Bb, ok"_s, 5, 5);
        QCOMPARE(describe(editor.spans()), QStringList{});
        editor.dispose();
    }

    void rebasesOnlyOntoANewerRevisionOfTheSameMessage_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("revision");
        QTest::addColumn<bool>("rebased");
        QTest::newRow("higher revision") << u"m1"_s << 3 << true;
        QTest::newRow("same revision") << u"m1"_s << 2 << false;
        QTest::newRow("lower revision") << u"m1"_s << 1 << false;
        // Revision 9 is well above the editor's 2, so only the id can cause the refusal.
        QTest::newRow("another message") << u"m2"_s << 9 << false;
    }
    void rebasesOnlyOntoANewerRevisionOfTheSameMessage() {
        QFETCH(QString, id);
        QFETCH(int, revision);
        QFETCH(bool, rebased);
        MessageEditor editor(ownMessage(u"m1"_s, 2, u"old"_s));
        // Differs from both "old" and "remote", so the last check can tell the user's text from
        // either message text.
        editor.controller()->setText(u"typed"_s);
        QCOMPARE(editor.rebaseOnto(ownMessage(id, revision, u"remote"_s)), rebased);
        QCOMPARE(editor.message().id, u"m1"_s);
        QCOMPARE(editor.message().revision, rebased ? revision : 2);
        QCOMPARE(editor.messageText(), rebased ? u"remote"_s : u"old"_s);
        // The user's text is never replaced by a rebase.
        QCOMPARE(editor.controller()->text(), u"typed"_s);
        editor.dispose();
    }

    void disposesTheMentionDraftThenTheText() {
        MessageEditor editor(ownMessage(u"m1"_s, 1, u"x"_s));
        // Attached before the error and the disposal, so the zero count below also covers those
        // steps.
        QSignalSpy mentions(editor.mentions(), &MentionDraft::changed);
        editor.setError(u"Не удалось сохранить"_s);
        QVERIFY(editor.hasError());
        editor.dispose();
        QVERIFY(editor.mentions()->isDisposed());
        QVERIFY(editor.controller()->isDisposed());
        editor.controller()->setValue(u"@a"_s, 2, 2);
        QCOMPARE(mentions.count(), 0);
        // Same id and a higher revision, which a live editor accepts; here disposal alone makes it
        // refuse.
        QVERIFY(!editor.rebaseOnto(ownMessage(u"m1"_s, 5, u"y"_s)));
    }

    // Snippets.

    void titleLimit_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<QString>("error");
        QTest::newRow("120 units") << QString(120, u'a') << true << QString();
        QTest::newRow("121 units")
            << QString(121, u'a') << false << u"Название слишком длинное: 121 из 120"_s;
        // 123 units as typed, 120 once trimmed: the limit applies to the trimmed title.
        QTest::newRow("blanks around do not count")
            << u"  "_s + QString(120, u'a') + u"\n"_s << true << QString();
        // An emoji is two UTF-16 units.
        QTest::newRow("60 emoji") << QString(60, u'x').replace(u"x"_s, u"\U0001F600"_s) << true
                                  << QString();
        // Sending is blocked without an error text, unlike a title that is too long.
        QTest::newRow("only blanks") << u"   "_s << false << QString();
    }
    void titleLimit() {
        QFETCH(QString, title);
        QFETCH(bool, canSend);
        QFETCH(QString, error);
        SnippetComposerState state;
        // Valid code, so the title alone decides the outcome.
        state.setCode(u"print(1)"_s);
        state.setTitle(title);
        QCOMPARE(state.canSend(), canSend);
        QCOMPARE(state.titleError(), error);
    }

    void codeWeight_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<QString>("line");
        // One byte below 32 KB the weight line is still empty; it appears from 32768 on.
        QTest::newRow("32767") << 32767 << true << QString();
        QTest::newRow("32768") << 32768 << true << u"32 из 64 КБ"_s;
        // 33280 / 1024 = 32.5, shown as 33.
        QTest::newRow("rounded to nearest") << 33280 << true << u"33 из 64 КБ"_s;
        QTest::newRow("65536") << 65536 << true << u"64 из 64 КБ"_s;
        // The limit is checked on exact bytes, while the line shows rounded KB, so one byte over
        // still reads 64 of 64.
        QTest::newRow("65537") << 65537 << false << u"Слишком много кода: 64 из 64 КБ"_s;
    }
    void codeWeight() {
        // The code is built from two-byte letters plus one "a" for odd sizes: 32767 gives 16383
        // letters and one "a".
        QFETCH(int, bytes);
        QFETCH(bool, canSend);
        QFETCH(QString, line);
        SnippetComposerState state;
        state.setTitle(u"main.dart"_s);
        // Two-byte letters count as two: the weight is of UTF-8.
        state.setCode(QString(bytes / 2, u'ж') + QString(bytes % 2, u'a'));
        QCOMPARE(state.bytes(), qsizetype(bytes));
        QCOMPARE(state.canSend(), canSend);
        QCOMPARE(state.weightLine(), line);
        QCOMPARE(state.tooLarge(), !canSend);
    }

    void language_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<QString>("sent");
        QTest::newRow("empty is text") << QString() << true << u"text"_s;
        QTest::newRow("blank is text") << u"  "_s << true << u"text"_s;
        QTest::newRow("capitals lowered") << u" C# "_s << true << u"c#"_s;
        QTest::newRow("all allowed signs") << u"a+b#c.d_e-9"_s << true << u"a+b#c.d_e-9"_s;
        QTest::newRow("a space inside") << u"objective c"_s << false << QString();
        QTest::newRow("Cyrillic") << u"питон"_s << false << QString();
        // Length is refused with the same error text as a forbidden character.
        QTest::newRow("33 characters") << QString(33, u'a') << false << QString();
    }
    void language() {
        QFETCH(QString, typed);
        QFETCH(bool, canSend);
        QFETCH(QString, sent);
        SnippetComposerState state;
        state.setTitle(u"  main.dart "_s);
        state.setCode(u"  void main() {}\n"_s);
        state.setLanguage(typed);
        QCOMPARE(state.canSend(), canSend);
        QCOMPARE(state.languageError(),
                 canSend ? QString() : u"Только латиница, цифры и . _ - + #"_s);
        const auto snippet = state.snippet();
        QCOMPARE(snippet.has_value(), canSend);
        // A refused row has no snippet, and reading an empty optional is undefined behaviour.
        if (!snippet)
            return;
        QCOMPARE(snippet->title, u"main.dart"_s);
        QCOMPARE(snippet->language, sent);
        QCOMPARE(snippet->source, u"  void main() {}\n"_s); // as typed
        // The result map must carry the normalised language, not the typed one.
        QCOMPARE(state.result().toMap().value(u"language"_s).toString(), sent);
    }

    void blankCodeCannotBeSent() {
        SnippetComposerState state;
        state.setTitle(u"t"_s);
        state.setCode(u" \n\t"_s);
        QVERIFY(!state.canSend());
        QVERIFY(!state.result().isValid());
    }
};

// Supplies main(). The .moc include after it is needed because a Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(TestMessageEditor)
#include "test_message_editor.moc"
