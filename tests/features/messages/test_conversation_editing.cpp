/*
 * Runs ConversationEditing over a TimelineStore whose requests go to the rig's fake backend. Each
 * case builds its own EditRig with one loaded message, opens an edit on it, and then saves,
 * cancels or deletes, checking the editing state and, after a successful save, the stored text.
 * Failures and stalls are injected by intercepting the PATCH of that message. Saves and deletions
 * finish asynchronously, so their effects are awaited or polled.
 */
#include "features/messages/presentation/conversation_editing.h"
#include "timeline_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// An own message of the rig's chat, loaded, and the editing side over it.
class EditRig {
public:
    // The message is posted before the store loads, so the cases can dereference messageById(id)
    // without checking it first.
    EditRig() {
        id = fromStd(rig.messages->post(rigChat, rig.me, u"старый текст"_s)["id"]);
        store = &rig.makeStore(false);
        awaitTask(store->load());
        editing.setTimeline(store);
        QObject::connect(store, &TimelineStore::changed, &editing, &ConversationEditing::rebase);
    }
    // dispose() runs while the store and the rig still exist; the members then go in reverse
    // order, editing first and rig last.
    ~EditRig() { editing.dispose(); }

    // Edits of this message answer `response` until cleared.
    void answerEdits(std::optional<FakeResponse> response) {
        // The path and the response are captured by value because the interceptor outlives this
        // call. With nullopt the PATCH falls through to quietDeliveredReports, like any other
        // request.
        const QString path = u"/v1/chats/"_s + rigChat + u"/messages/"_s + id;
        rig.backend.intercept =
            [path, response](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (response && r.method == "PATCH" && r.path == path)
                return response;
            return TimelineRig::quietDeliveredReports(r);
        };
    }
    void type(const QString &text) { editing.editor()->controller()->setText(text); }

    TimelineRig rig;
    QString id;
    TimelineStore *store = nullptr;
    int keys = 0;
    ConversationEditing editing{[this](int, int, bool) {
                                    ++keys;
                                    return false;
                                },
                                [] { return false; }};
};

} // namespace

class TestConversationEditing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void editingComposerSavesInPlace() {
        EditRig e;
        const Message original = *e.store->messageById(e.id);
        e.store->replyTo(original);
        e.editing.startEdit(e.id);
        QVERIFY(e.editing.editing());
        // Starting an edit drops the reply target.
        QVERIFY(!e.store->replyTarget());
        ComposerInputs *inputs = e.editing.inputs();
        QCOMPARE(inputs->key(), u"composer-edit-"_s + e.id);
        QCOMPARE(inputs->sendTooltip(), u"Сохранить"_s);
        QCOMPARE(inputs->sendIcon(), 0xE06C);
        QVERIFY(!inputs->clearOnSend());
        QVERIFY(!inputs->hasAttach() && !inputs->hasGif() && !inputs->hasPasteFiles());
        QCOMPARE(e.editing.messageText(), u"старый текст"_s);
        QCOMPARE(inputs->controller()->property("text").toString(), u"старый текст"_s);

        e.type(u"новый текст"_s);
        // Saves through the composer's send function, whereas the conflict and Escape cases call
        // saveEdit() directly.
        QVERIFY(awaitTask(inputs->send(u"новый текст"_s, {}, false)));
        QTRY_VERIFY(!e.editing.editing());
        QCOMPARE(e.store->messageById(e.id)->content.display(), u"новый текст"_s);
    }

    // A conflict keeps the edit open with the user's text; saving again
    // replaces the other change.
    void conflictKeepsTheEditOpen() {
        EditRig e;
        e.editing.startEdit(e.id);
        e.type(u"моя версия"_s);
        e.answerEdits(FakeResponse::json(
            409, Json{{"error", {{"code", "message_edit_conflict"}, {"currentRevision", 3}}}}));
        e.editing.saveEdit();
        QTRY_COMPARE(e.editing.error(), ConversationEditing::conflictText);
        QVERIFY(e.editing.editing());
        QCOMPARE(e.editing.editor()->controller()->text(), u"моя версия"_s);
        QVERIFY(e.editing.inputs()->enabled());

        // The 409 would answer each further PATCH until it is cleared here. The second save then
        // sends the text still in the editor, with nothing retyped.
        e.answerEdits(std::nullopt);
        e.editing.saveEdit();
        QTRY_VERIFY(!e.editing.editing());
        QCOMPARE(e.store->messageById(e.id)->content.display(), u"моя версия"_s);
    }

    // While a save is in flight the composer is disabled and Escape does not
    // end the edit; otherwise Escape cancels.
    void escapeCancelsExceptWhileSaving() {
        EditRig e;
        e.editing.startEdit(e.id);
        e.type(u"правка"_s);
        e.answerEdits(FakeResponse::neverAnswer());
        e.editing.saveEdit();
        QTRY_VERIFY(e.editing.saving());
        QVERIFY(!e.editing.inputs()->enabled());
        // escape() returns true although the edit stays open: the key counts as handled during a
        // save.
        QVERIFY(e.editing.escape());
        QVERIFY(e.editing.editing());

        // A second rig is needed because the first one's save never gets an answer.
        EditRig other;
        other.editing.startEdit(other.id);
        QVERIFY(other.editing.escape());
        QVERIFY(!other.editing.editing());
        QVERIFY(!other.editing.escape());
    }

    void remoteDeletionEndsTheEdit() {
        EditRig e;
        e.editing.startEdit(e.id);
        // The spy starts after startEdit(), so signals from opening the edit are not counted.
        QSignalSpy changes(&e.editing, &ConversationEditing::changed);
        QCOMPARE(awaitTask(e.store->deleteMessage(*e.store->messageById(e.id))), std::nullopt);
        QTRY_VERIFY(!e.editing.editing());
        QVERIFY(changes.count() > 0);
        // inputs() is null once no edit is open, so callers have to check it.
        QVERIFY(!e.editing.inputs());
    }
};

QTEST_MAIN(TestConversationEditing)
#include "test_conversation_editing.moc"
