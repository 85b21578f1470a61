/*
 * Drives MessageComposerState against a fake ComposerInputs and checks when a draft is sent,
 * cleared, put back, reported as typing or replaced by a paste. Each test makes the fake first and
 * the state second, so the state is destroyed before the inputs it points to. After setInputs()
 * the test acts on the state and reads the result from the fake's counters, its text holder and
 * the state's signals. A send stays pending until the test sets `answer`, which opens a window for
 * checking what happens between a send and its outcome.
 */
#include "features/messages/presentation/message_composer_state.h"
#include "support/await_task.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// A text holder as the home screen keeps one per chat.
class Holder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString &text) {
        // Writing the text already held emits nothing, so a holder and a listener that write
        // changes back to each other come to rest after one round.
        if (text == m_text)
            return;
        m_text = text;
        Q_EMIT textChanged();
    }
Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
};

// Inputs whose send waits for the test to answer it.
class FakeInputs : public ComposerInputs {
    Q_OBJECT
public:
    Holder holder;
    bool isEnabled = true;
    bool sendsEmpty = false;
    bool clears = true;
    bool claims = false;
    bool suppressed = false;
    int typingReports = 0;
    int stopReports = 0;
    int mentionsCleared = 0;
    int mentionsRestored = 0;
    int dismissedTaken = 0;
    int dismissedRestored = 0;
    std::optional<bool> pasteAnswer; // none: throws
    struct Sent {
        QString text;
        std::vector<MentionSpan> mentions;
        bool suppress = false;
    };
    // Recorded when send() is called, before the answer is known, so the size counts attempts and
    // not successes.
    std::vector<Sent> sends;
    // The answer the pending send completes with.
    std::optional<bool> answer;

    // The interface asks for a mutable object from a const method, hence the cast. The fake keeps
    // ownership of the holder.
    QObject *controller() const override { return const_cast<Holder *>(&holder); }
    bool enabled() const override { return isEnabled; }
    bool canSendEmpty() const override { return sendsEmpty; }
    bool clearOnSend() const override { return clears; }
    bool hasPasteFiles() const override { return true; }
    bool claimsEnter() const override { return claims; }
    bool linkPreviewSuppressed() const override { return suppressed; }
    // The same single mention whatever the text is. Tests check that the spans reach send(), not
    // how they are found.
    std::vector<MentionSpan> spansForSend() const override {
        return {MentionSpan{u"u1"_s, 0, 4, u"Ann"_s}};
    }
    // The counter moves only when the returned function is run, so mentionsRestored stays 0 unless
    // the state really undoes the clearing.
    std::function<void()> keepMentions() const override {
        return [self = const_cast<FakeInputs *>(this)] { ++self->mentionsRestored; };
    }
    void clearMentions() override { ++mentionsCleared; }
    // Counts twice on purpose: once when the dismissed state is taken, and once more if the
    // returned function is run to give it back.
    std::function<void()> takeDismissed() override {
        ++dismissedTaken;
        return [this] { ++dismissedRestored; };
    }
    void typing() override { ++typingReports; }
    void typingStopped() override { ++stopReports; }

    // Records the call before anything can suspend, which lets a test read sends.front() right
    // after state.send().
    QCoro::Task<bool> send(QString text, std::vector<MentionSpan> mentions,
                           bool suppress) override {
        sends.push_back({text, std::move(mentions), suppress});
        return waitForAnswer(this);
    }
    QCoro::Task<bool> pasteFiles() override { return paste(pasteAnswer); }

private:
    // Static and given a QPointer because the coroutine can outlive the fake: if the fake is gone,
    // the loop ends and the result is false. With an answer set beforehand it finishes without
    // sleeping.
    static QCoro::Task<bool> waitForAnswer(QPointer<FakeInputs> self) {
        while (self && !self->answer)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return self && * self->answer;
    }
    // Sleeps before answering, so both the result and the exception arrive from the event loop,
    // after the call to pasteFiles() has returned.
    static QCoro::Task<bool> paste(std::optional<bool> answer) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!answer)
            throw std::runtime_error("clipboard unreadable");
        co_return *answer;
    }
};

} // namespace

class TestMessageComposerState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendButtonFollowsTextAndFiles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sendsEmpty");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("active");
        QTest::newRow("text") << u"hi"_s << false << true << true;
        QTest::newRow("blanks") << u"  \n "_s << false << true << false;
        QTest::newRow("blanks with files") << u"  "_s << true << true << true;
        // Being disabled wins over a text that could otherwise be sent.
        QTest::newRow("saving") << u"hi"_s << false << false << false;
    }
    void sendButtonFollowsTextAndFiles() {
        QFETCH(QString, text);
        QFETCH(bool, sendsEmpty);
        QFETCH(bool, enabled);
        QFETCH(bool, active);
        FakeInputs inputs;
        inputs.sendsEmpty = sendsEmpty;
        inputs.isEnabled = enabled;
        MessageComposerState state;
        state.setInputs(&inputs);
        state.edited(text);
        QCOMPARE(inputs.holder.text(), text);
        QCOMPARE(state.sendActive(), active);
        // Enter sends exactly when the button could.
        inputs.answer = true;
        // True for a plain Enter even in the rows that send nothing. False is for the cases in
        // enterRules, where the key is not the composer's to act on.
        QCOMPARE(state.enterPressed(0, false, false), true);
        QTRY_COMPARE(int(inputs.sends.size()), active ? 1 : 0);
        if (active)
            QCOMPARE(inputs.sends.front().text, text.trimmed());
    }

    void enterRules_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("claimed");
        QTest::addColumn<bool>("sends");
        QTest::newRow("enter") << 0 << false << false << false << true;
        QTest::newRow("shift") << int(Qt::ShiftModifier) << false << false << false << false;
        QTest::newRow("composition") << 0 << false << true << false << false;
        QTest::newRow("mention panel") << 0 << false << false << true << false;
        QTest::newRow("auto-repeat") << 0 << true << false << false << false;
    }
    void enterRules() {
        QFETCH(int, modifiers);
        QFETCH(bool, repeat);
        QFETCH(bool, composing);
        QFETCH(bool, claimed);
        QFETCH(bool, sends);
        FakeInputs inputs;
        inputs.claims = claimed;
        inputs.answer = true;
        MessageComposerState state;
        state.setInputs(&inputs);
        state.edited(u"hello"_s);
        QCOMPARE(state.enterPressed(modifiers, repeat, composing), sends);
        // A fixed wait, since the rows that send nothing have no change to poll for. The answer is
        // set in advance, so the sending row is done by then.
        QTest::qWait(5);
        QCOMPARE(int(inputs.sends.size()), sends ? 1 : 0);
        QCOMPARE(inputs.holder.text(), sends ? QString() : u"hello"_s);
    }

    void failedSendPutsTheDraftBack() {
        FakeInputs inputs;
        inputs.suppressed = true;
        MessageComposerState state;
        state.setInputs(&inputs);
        QSignalSpy restores(&state, &MessageComposerState::restoreRequested);
        state.edited(u"  @Ann привет "_s);
        // Puts the caret at 5, the position that restoreRequested must bring back as its second
        // argument.
        state.selectionMoved(5, 5);
        state.send();
        // Cleared at once, with the drafts beside it.
        QCOMPARE(inputs.holder.text(), QString());
        QCOMPARE(inputs.mentionsCleared, 1);
        QCOMPARE(inputs.dismissedTaken, 1);
        // At least one and not exactly one: the test leaves open whether clearing the text reports
        // a stop of its own.
        QVERIFY(inputs.stopReports >= 1);
        QCOMPARE(inputs.sends.front().text, u"@Ann привет"_s);
        QCOMPARE(inputs.sends.front().mentions.size(), std::size_t(1));
        QVERIFY(inputs.sends.front().suppress);
        inputs.answer = false;
        QTRY_COMPARE(restores.count(), 1);
        // The draft returns as it was typed, outer blanks included, although the text sent was
        // trimmed. The caret position 5 counts in this untrimmed text.
        QCOMPARE(inputs.holder.text(), u"  @Ann привет "_s);
        QCOMPARE(restores.first().at(1).toInt(), 5);
        QCOMPARE(inputs.mentionsRestored, 1);
        QCOMPARE(inputs.dismissedRestored, 1);
    }

    // A draft begun while the send is pending outranks the failed one: neither the old text nor
    // its mentions and dismissed state come back.
    void typingMeanwhileWinsOverTheRestore() {
        FakeInputs inputs;
        MessageComposerState state;
        state.setInputs(&inputs);
        QSignalSpy restores(&state, &MessageComposerState::restoreRequested);
        state.edited(u"first"_s);
        state.send();
        state.edited(u"second"_s);
        inputs.answer = false;
        QTest::qWait(10);
        QCOMPARE(restores.count(), 0);
        QCOMPARE(inputs.holder.text(), u"second"_s);
        QCOMPARE(inputs.mentionsRestored, 0);
        QCOMPARE(inputs.dismissedRestored, 0);
    }

    // With clearOnSend() false nothing is taken away on sending, so a failure has nothing to give
    // back.
    void editModeNeverClears() {
        FakeInputs inputs;
        inputs.clears = false;
        MessageComposerState state;
        state.setInputs(&inputs);
        state.edited(u"edited text"_s);
        state.send();
        QCOMPARE(inputs.holder.text(), u"edited text"_s);
        QCOMPARE(inputs.dismissedTaken, 0);
        QCOMPARE(inputs.mentionsCleared, 0);
        inputs.answer = false;
        QTest::qWait(5);
        QCOMPARE(inputs.holder.text(), u"edited text"_s);
    }

    void typingIsReportedOnEveryChange() {
        FakeInputs inputs;
        MessageComposerState state;
        state.setInputs(&inputs);
        state.edited(u"a"_s);
        state.edited(u"ab"_s);
        state.edited(u"  "_s);
        // "a" and "ab" are typing, while the blanks that follow count as having stopped.
        QCOMPARE(inputs.typingReports, 2);
        QCOMPARE(inputs.stopReports, 1);
        // A change made by someone else (a mention inserted) counts too.
        QSignalSpy replaced(&state, &MessageComposerState::textReplaced);
        // Goes past edited() straight to the holder, so the state can learn of it only through
        // textChanged.
        inputs.holder.setText(u"@Ann "_s);
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(state.text(), u"@Ann "_s);
        QCOMPARE(inputs.typingReports, 3);
    }

    void pasteFallsBackToText_data() {
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<int>("textPastes");
        QTest::newRow("files taken") << std::optional<bool>(true) << 0;
        QTest::newRow("no files") << std::optional<bool>(false) << 1;
        // An empty optional makes the fake throw, and the failure must end like "no files": with a
        // paste of plain text.
        QTest::newRow("clipboard fails") << std::optional<bool>() << 1;
    }
    void pasteFallsBackToText() {
        QFETCH(std::optional<bool>, answer);
        QFETCH(int, textPastes);
        FakeInputs inputs;
        inputs.pasteAnswer = answer;
        MessageComposerState state;
        state.setInputs(&inputs);
        QSignalSpy pastes(&state, &MessageComposerState::pasteTextRequested);
        state.paste();
        // Well over the 1 ms the fake sleeps, so the row that expects no text paste is also judged
        // after its answer came.
        QTest::qWait(20);
        QCOMPARE(pastes.count(), textPastes);
    }
};

QTEST_MAIN(TestMessageComposerState)
#include "test_message_composer_state.moc"
