/*
 * Runs the sender of a conversation against a loopback server, from the composer's text or picked
 * files to the messages the server holds. Each test builds its own SendingRig, which connects the
 * sender to a timeline, an upload store, a plain draft and a toast host. Results are read in three
 * places: the stored messages, the log written by the draft hooks and the toast. Calls that return
 * a task are awaited to their end; sendJustPicked returns none, so its effects on the server are
 * waited for with the QTRY macros.
 */
#include "fakes/fake_uploads_backend.h"
#include "features/attachments/data/attachment_upload_store.h"
#include "features/attachments/data/uploads_api.h"
#include "features/messages/presentation/conversation_sending.h"
#include "timeline_rig.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// The composer of a new message over a plain text holder.
class DraftInputs : public ComposerInputs {
public:
    // Stands for the text field: the sender reads and clears its "text" property through
    // controller().
    QObject holder;
    std::vector<MentionSpan> spans;
    bool suppressed = false;
    int cleared = 0;
    int dismissedTaken = 0;

    // Gives the property a value from the start, so reading it yields an empty string and not an
    // invalid variant.
    DraftInputs() { holder.setProperty("text", QString()); }
    // The method is const, but the sender has to write the text, hence the cast.
    QObject *controller() const override { return const_cast<QObject *>(&holder); }
    std::vector<MentionSpan> spansForSend() const override { return spans; }
    bool linkPreviewSuppressed() const override { return suppressed; }
    void clearMentions() override { ++cleared; }
    // Counts the call and returns an empty function, meaning there is nothing to put back.
    std::function<void()> takeDismissed() override {
        ++dismissedTaken;
        return {};
    }
};

// The chat of a TimelineRig with an upload store on the same loopback
// server, the sender under test and what it told the draft bookkeeping.
class SendingRig {
public:
    // The upload server accepts a request only if its bearer token is the rig's current one. The
    // token is looked up at each request, so a test can end the session simply by resetting it.
    SendingRig()
        : uploadsBackend(
              rig.backend,
              [this](const RecordedRequest &r) -> std::optional<QString> {
                  if (rig.token && r.header("Authorization") ==
                                       std::optional<QByteArray>("Bearer " + rig.token->toUtf8()))
                      return rig.me;
                  return std::nullopt;
              },
              files.filePath(u"storage"_s))
        , api(rig.backend.baseUrl(), rig.client.get()) {
        uploadsBackend.setScanPolls(0);
        timeline = &rig.makeStore(false);
        AttachmentUploadStore::Environment environment;
        // Finishes at once, so the store's delays cost the tests no time.
        environment.delay = [](Micros) -> QCoro::Task<void> { co_return; };
        environment.release = [](const QString &) {};
        uploads = std::make_unique<AttachmentUploadStore>(
            &api, rigChat, nullptr, [] {}, [this] { return rig.token; }, environment);
        sending.setTimeline(timeline);
        sending.setUploads(uploads.get());
        sending.setChatId(rigChat);
        sending.setDraft(&draft);
        sending.setToastHost([this] { return &toasts; });
        DraftBookkeeping hooks;
        hooks.sending = [this](const QString &id, const QString &text,
                               const std::optional<QString> &reply) {
            // The id is the second word of each entry, which is how the tests get hold of it. The
            // arguments are replaced in one go, so a percent sign in the text cannot disturb the
            // others. A dash stands for no reply.
            log << u"sending %1 %2 %3"_s.arg(id, text, reply.value_or(u"-"_s));
        };
        hooks.sent = [this](const QString &id) { log << u"sent "_s + id; };
        hooks.sendFailed = [this](const QString &id) { log << u"failed "_s + id; };
        hooks.retried = [this](const QString &id) { log << u"retried "_s + id; };
        sending.setBookkeeping(hooks);
    }
    ~SendingRig() {
        // A send still waiting for its answer would never resume.
        runUntil(
            [this] {
                // Waits until no message is pending, for five seconds at most, so a stuck send
                // cannot hang the run.
                for (const Message &message : timeline->messages())
                    if (message.delivery == MessageDelivery::pending)
                        return false;
                return true;
            },
            std::chrono::seconds(5));
        // The sender goes first, since it holds a plain pointer to the upload store.
        sending.dispose();
        uploads->dispose();
    }

    // Writes a real file, because the upload reads it from its path. The file is closed on return
    // and lasts until the rig's temporary directory is removed.
    PickedFile file(const QString &name, const QByteArray &bytes) {
        const QString path = files.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write the fixture");
        return PickedFile{name, bytes.size(), u"application/pdf"_s, path, {}, {}};
    }

    // The server's messages of the chat, oldest first.
    [[nodiscard]] QList<Json> stored() const {
        // Picks the created messages out of the chat's events, so events of other types do not
        // disturb the counts.
        QList<Json> list;
        for (const Json &event : rig.messages->events(rigChat))
            if (event.value("type", std::string()) == "message.created")
                list << event["data"]["message"];
        return list;
    }

    // The order of the members matters. The fake upload server and the API are built from the rig
    // and the directory, so those come first, and the sender is destroyed before the stores, draft
    // and toasts it points to.
    TimelineRig rig;
    QTemporaryDir files;
    FakeUploadsBackend uploadsBackend;
    UploadsApi api;
    // Points to the store made by the rig and is not owned here.
    TimelineStore *timeline = nullptr;
    std::unique_ptr<AttachmentUploadStore> uploads;
    DraftInputs draft;
    ToastMessenger toasts;
    ConversationSending sending;
    QStringList log;
};

} // namespace

class TestConversationSending : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textSendSettlesTheDraft() {
        SendingRig s;
        // Text that is blank after trimming is no send at all: the answer is false, with no hook
        // called and no toast shown.
        QVERIFY(!awaitTask(s.sending.send(u"  \n "_s, {}, false)));
        QVERIFY(s.log.isEmpty());
        QVERIFY(!s.toasts.isVisible());

        QVERIFY(awaitTask(s.sending.send(u"  привет  "_s, {}, false)));
        QCOMPARE(s.log.size(), 2);
        // The client id is made during the send, so it is taken from the first entry and then
        // expected in the second.
        const QString clientId = s.log.first().section(u' ', 1, 1);
        QCOMPARE(s.log.first(), u"sending %1 привет -"_s.arg(clientId));
        QCOMPARE(s.log.last(), u"sent "_s + clientId);
        QTRY_COMPARE(s.stored().size(), 1);
    }

    // The toast claims the text went back only when the composer will put
    // it back: into a field the user left empty.
    void refusedSendTellsWhetherTheTextCameBack_data() {
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("toast");
        QTest::newRow("empty field")
            << QString() << u"Не удалось отправить — текст вернули в поле, попробуйте ещё раз"_s;
        QTest::newRow("typed meanwhile")
            << u"новый текст"_s << u"Не удалось отправить — попробуйте ещё раз"_s;
    }
    void refusedSendTellsWhetherTheTextCameBack() {
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, toast);
        SendingRig s;
        // With no token the send is refused outright, and no row is left to show the failure.
        s.rig.token.reset();
        // The text to send is passed as an argument, so whatever is in the field counts as typed
        // in the meantime.
        s.draft.holder.setProperty("text", typedMeanwhile);
        QVERIFY(!awaitTask(s.sending.send(u"привет"_s, {}, false)));
        QCOMPARE(s.toasts.message(), toast);
        QCOMPARE(s.toasts.tone(), AppToastTone::Failure);
        QVERIFY(s.log.last().startsWith(u"failed "_s));
    }

    // A refused send whose row stays shows the failure on the row.
    void failedRowNeedsNoToastAndCanBeRetried() {
        SendingRig s;
        // The server answers with an error while the session is valid. The send still returns
        // true, because the row stays in the timeline and can be retried.
        s.rig.messages->failSends = FakeResponse::error(500, u"boom"_s);
        QVERIFY(awaitTask(s.sending.send(u"привет"_s, {}, false)));
        QVERIFY(!s.toasts.isVisible());
        QVERIFY(s.log.last().startsWith(u"failed "_s));
        const QString clientId = s.log.last().section(u' ', 1, 1);
        // The lookup is tested first, as there may be no such row yet while the macro polls.
        QTRY_VERIFY(s.timeline->messageById(clientId) &&
                    s.timeline->messageById(clientId)->delivery == MessageDelivery::failed);
        // Must come before the retry, which would otherwise fail like the first attempt.
        s.rig.messages->failSends.reset();
        awaitTask(s.sending.retry(clientId));
        QCOMPARE(s.log.last(), u"retried "_s + clientId);
        // Exactly one message: the failed attempt left none on the server, and the retry did not
        // add a second.
        QTRY_COMPARE(s.stored().size(), 1);
    }

    // Picked files go out at once with the composer's text as the caption
    // of the first; several share one album.
    void pickedFilesGoOutAsOneAlbum() {
        SendingRig s;
        // The positions 0 and 4 cover "@Bob" in the trimmed text. In the field it starts at 1,
        // after the leading space.
        const std::vector<MentionSpan> spans{{s.rig.bob, 0, 4, u"Bob"_s}};
        s.draft.holder.setProperty("text", u" @Bob смотри "_s);
        s.draft.spans = spans;
        s.draft.suppressed = true;
        QVERIFY(s.uploads->takeOrLetGo({s.file(u"a.pdf"_s, "aaa"), s.file(u"b.pdf"_s, "bbb")}));
        s.sending.sendJustPicked();
        // Checked without waiting: the composer is emptied as soon as the files are handed over,
        // not when they have arrived.
        QCOMPARE(s.draft.holder.property("text").toString(), QString());
        QCOMPARE(s.draft.cleared, 1);
        QCOMPARE(s.draft.dismissedTaken, 1);
        // Both show at once, pending.
        QTRY_COMPARE(int(s.timeline->messages().size()), 2);
        QTRY_COMPARE(s.stored().size(), 2);
        // Two files but one pair of entries, since only the first one carries the draft.
        QTRY_COMPARE(s.log.size(), 2);
        const QString firstId = s.log.first().section(u' ', 1, 1);
        QCOMPARE(s.log.first(), u"sending %1 @Bob смотри -"_s.arg(firstId));
        QCOMPARE(s.log.last(), u"sent "_s + firstId);
        const QList<Json> stored = s.stored();
        const Json first = stored[0]["content"];
        const Json second = stored[1]["content"];
        QCOMPARE(first["data"]["caption"]["text"].get<std::string>(), "@Bob смотри");
        QCOMPARE(first["data"]["caption"]["annotations"]["mentions"].size(), std::size_t(1));
        QVERIFY(first["data"]["caption"]["annotations"].value("suppressLinkPreview", false));
        QVERIFY(!second["data"].contains("caption"));
        // Needed before the comparison, because two null ids would be equal as well.
        QVERIFY(!first["data"].value("groupId", Json()).is_null());
        QVERIFY(first["data"]["groupId"] == second["data"]["groupId"]);
    }

    // An album takes at least two files, so a single one gets no group id. With an empty composer
    // it gets no caption key either, rather than an empty caption.
    void singleFileHasNoAlbum() {
        SendingRig s;
        QVERIFY(s.uploads->takeOrLetGo({s.file(u"a.pdf"_s, "aaa")}));
        s.sending.sendJustPicked();
        QTRY_COMPARE(s.stored().size(), 1);
        QVERIFY(!s.stored()[0]["content"]["data"].contains("groupId"));
        QVERIFY(!s.stored()[0]["content"]["data"].contains("caption"));
    }

    // The first of three files fails its scan: its row fails, the other two
    // go out, and the draft is settled as failed.
    void firstOfThreeFailing() {
        SendingRig s;
        s.draft.holder.setProperty("text", u"подпись"_s);
        QVERIFY(s.uploads->takeOrLetGo(
            {s.file(u"eicar.pdf"_s, "bad"), s.file(u"b.pdf"_s, "bbb"), s.file(u"c.pdf"_s, "ccc")}));
        s.sending.sendJustPicked();
        // Both entries belong to the first file, which carried the text. The success of the other
        // two does not turn the draft's outcome into a sent one.
        QTRY_COMPARE(s.log.size(), 2);
        QVERIFY(s.log.last().startsWith(u"failed "_s));
        QTRY_COMPARE(s.stored().size(), 2);
        int failed = 0;
        for (const Message &message : s.timeline->messages())
            failed += message.delivery == MessageDelivery::failed ? 1 : 0;
        QCOMPARE(failed, 1);
        // The caption belonged to the failed first file.
        for (const Json &message : s.stored())
            QVERIFY(!message["content"]["data"].contains("caption"));
    }

    void failedPickIsReportedAndDropped() {
        SendingRig s;
        // A pick with a size of zero, next to a good file that must not be held back by it.
        PickedFile empty{u"e.pdf"_s, 0, u"application/pdf"_s, u"/x"_s, {}, {}};
        QVERIFY(s.uploads->takeOrLetGo({empty, s.file(u"ok.pdf"_s, "ok")}));
        s.sending.sendJustPicked();
        QCOMPARE(s.toasts.message(), u"Пустой файл отправить нельзя"_s);
        QTRY_COMPARE(s.stored().size(), 1);
        // The refused pick does not stay behind in the list, where it would join the next send.
        QVERIFY(s.uploads->uploads().isEmpty());
    }

    // Only local files are taken from a drop; with nothing taken, nothing
    // is sent and the composer keeps its text.
    void dropTakesLocalFilesOnly() {
        SendingRig s;
        s.draft.holder.setProperty("text", u"текст"_s);
        QVERIFY(!awaitTask(s.sending.drop({QUrl(u"https://example.com/a.png"_s)})));
        QCOMPARE(s.draft.holder.property("text").toString(), u"текст"_s);
        const PickedFile local = s.file(u"d.pdf"_s, "ddd");
        // One usable file among the URLs is enough: the web address is passed over, and the
        // composer's text goes along as the caption.
        QVERIFY(awaitTask(s.sending.drop(
            {QUrl(u"https://example.com/a.png"_s), QUrl::fromLocalFile(local.locator)})));
        QTRY_COMPARE(s.stored().size(), 1);
        QCOMPARE(s.stored()[0]["content"]["data"]["caption"]["text"].get<std::string>(), "текст");
    }

    // Without the durable outbox the store takes neither a GIF nor a
    // snippet: each refusal has its own toast.
    void refusedGifAndSnippetToast() {
        SendingRig s;
        GifItem gif;
        gif.provider = u"klipy"_s;
        gif.assetId = u"g1"_s;
        // The result is ignored because the toast is what is checked. The second refusal has to
        // replace the message of the first.
        awaitTask(s.sending.sendGif(gif, {}));
        QCOMPARE(s.toasts.message(), u"Не удалось отправить GIF"_s);
        awaitTask(s.sending.sendSnippet(CodeSnippet{u"a.sh"_s, u"bash"_s, u"echo"_s}));
        QCOMPARE(s.toasts.message(), u"Не удалось отправить сниппет"_s);
        QCOMPARE(s.toasts.tone(), AppToastTone::Failure);
    }

    // The answer false tells the caller that no files were taken, so the ordinary text paste can
    // go ahead. The empty log shows that no send was begun.
    void pasteWithoutFilesLeavesTheTextPaste() {
        SendingRig s;
        QVERIFY(!awaitTask(s.sending.pasteFiles()));
        QVERIFY(s.log.isEmpty());
    }
};

// Creates the application whose event loop drives the loopback server and the waiting tasks.
QTEST_MAIN(TestConversationSending)
#include "test_conversation_sending.moc"
