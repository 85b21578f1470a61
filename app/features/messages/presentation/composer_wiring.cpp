/*
 * Connects a chat's composer to its stores and carries out what the user asks of it. The setters
 * take in the timeline, uploads, texts and host callbacks and hand them to the sending and editing
 * helpers; followComposer then picks between draft and edit and tells QML when the choice changes.
 * Attachments, snippets, photographs and GIFs run as coroutines that wait for a screen and then
 * send through m_sending. After such a wait a flow checks that the object still lives and is not
 * disposed. dispose stops the helpers once, and the destructor calls it too.
 */
#include "composer_wiring.h"

#include "core/async.h"
#include "core/ui/root_pages.h"
#include "core/ui/toasts.h"
#include "features/attachments/presentation/attachment_menu_state.h"
#include "features/attachments/presentation/camera_sheet_state.h"
#include "features/attachments/presentation/root_page_wait.h"
#include "features/gifs/presentation/gif_picker.h"
#include "features/gifs/presentation/gif_scope.h"
#include "snippet_composer_state.h"

#include <QQmlEngine>
#include <QQuickItem>

namespace velmorix {

// The composer of a new message in this chat.
class DraftComposerInputs final : public ComposerInputs {
public:
    explicit DraftComposerInputs(ComposerWiring *wiring)
        : m_wiring(wiring) {}

    QString key() const override { return QStringLiteral("composer-draft"); }
    QObject *controller() const override { return m_wiring->draftText(); }
    bool canSendEmpty() const override {
        AttachmentUploadStore *uploads = m_wiring->sending().uploads();
        return uploads && uploads->canRequestSend();
    }
    int sendIcon() const override { return 0xE152; }
    QString sendTooltip() const override { return QStringLiteral("Отправить"); }
    bool hasAttach() const override { return m_wiring->acceptsFiles(); }
    bool hasGif() const override { return m_wiring->hasGifStore(); }
    bool hasPasteFiles() const override { return m_wiring->acceptsFiles(); }

    QCoro::Task<bool> send(QString text, std::vector<MentionSpan> mentions,
                           bool suppressLinkPreview) override {
        return m_wiring->sending().send(std::move(text), std::move(mentions), suppressLinkPreview);
    }
    void typing() override {
        if (TypingStore *store = m_wiring->typing())
            store->typingIn(m_wiring->chatId());
    }
    void typingStopped() override {
        if (TypingStore *store = m_wiring->typing())
            store->stoppedTypingIn(m_wiring->chatId());
    }
    void attach(QPointF anchor) override { m_wiring->openAttachMenu(anchor); }
    void pickGif(QObject *anchor) override { m_wiring->pickGif(anchor); }
    QCoro::Task<bool> pasteFiles() override { return m_wiring->sending().pasteFiles(); }
    QObject *linkPreview() const override { return m_wiring->linkPreview(); }
    bool claimsEnter() const override { return m_wiring->mentions()->claimsEnter(); }
    bool key(int key, int modifiers, bool repeat) override {
        return m_wiring->onComposerKey(key, modifiers, repeat);
    }

    std::vector<MentionSpan> spansForSend() const override {
        MentionDraft *draft = m_wiring->mentionDraft();
        return draft ? draft->spansForSend() : std::vector<MentionSpan>{};
    }
    bool linkPreviewSuppressed() const override {
        LinkPreviewDraft *preview = m_wiring->linkPreview();
        return preview && preview->suppressed();
    }
    // Snapshots the mentions now and returns the step that puts them back. With no draft the
    // function is empty, so a caller has to test it before calling. The weak pointer turns a late
    // restore into nothing once the draft is gone.
    std::function<void()> keepMentions() const override {
        QPointer<MentionDraft> draft = m_wiring->mentionDraft();
        if (!draft)
            return {};
        return [draft, kept = draft->mentions()] {
            if (draft)
                draft->restoreMentions(kept);
        };
    }
    void clearMentions() override {
        if (MentionDraft *draft = m_wiring->mentionDraft())
            draft->clearMentions();
    }
    // The dismissed previews are taken at this call, not when the returned function runs: the
    // capture initialiser is evaluated here. Dropping the function therefore leaves them taken.
    std::function<void()> takeDismissed() override {
        QPointer<LinkPreviewDraft> preview = m_wiring->linkPreview();
        if (!preview)
            return {};
        return [preview, kept = preview->takeDismissed()] {
            if (preview)
                preview->restoreDismissed(kept);
        };
    }

private:
    // Not owned: the wiring holds this object in m_draft and so outlives it.
    ComposerWiring *m_wiring;
};

namespace {

// The link-preview lookup of a timeline that may go away meanwhile.
QCoro::Task<std::optional<LinkPreviewMetadata>> previewOf(QPointer<TimelineStore> timeline,
                                                          QUrl address) {
    // The arguments are held by value in the coroutine frame, so the address survives the wait
    // whatever the caller does with its own copy.
    if (!timeline)
        co_return std::nullopt;
    auto asking = timeline->previewLink(address.toString());
    co_return co_await std::move(asking);
}

} // namespace

ComposerWiring::ComposerWiring(QObject *parent)
    : QObject(parent)
    , m_draft(std::make_unique<DraftComposerInputs>(this))
    , m_mentions(std::make_unique<ComposerMentions>(this))
    , m_editing(std::make_unique<ConversationEditing>(
          [this](int key, int modifiers, bool repeat) {
              return onComposerKey(key, modifiers, repeat);
          },
          [this] { return m_mentions->claimsEnter(); }, this)) {
    m_shownInputs = m_draft.get();
    connect(m_editing.get(), &ConversationEditing::changed, this, &ComposerWiring::followComposer);
    m_sending.setDraft(m_draft.get());
    // Looks the messenger up at each toast instead of keeping it, through the engine the parent
    // has at that moment. A dead wiring, no engine or no Toasts gives null.
    m_sending.setToastHost([self = QPointer<ComposerWiring>(this)]() -> ToastMessenger * {
        QQmlEngine *engine = self ? qmlEngine(self->parent()) : nullptr;
        Toasts *toasts = engine ? Toasts::of(engine) : nullptr;
        return toasts ? toasts->messenger() : nullptr;
    });
}

ComposerWiring::~ComposerWiring() {
    dispose();
}

ComposerInputs *ComposerWiring::inputs() const {
    if (ComposerInputs *editing = m_editing->inputs())
        return editing;
    return m_draft.get();
}

// Draft or edit: the shown composer, and the mention draft the panel follows.
void ComposerWiring::followComposer() {
    if (m_disposed)
        return;
    MessageEditor *editor = m_editing->editor();
    // The mention draft moves before inputsChanged goes out, so whoever reads the new inputs finds
    // the panel on the matching text. While an edit runs, m_mentionDraft is kept but not followed.
    m_mentions->setDraft(editor ? editor->mentions() : m_mentionDraft.data());
    ComposerInputs *shown = inputs();
    // This method also runs without a switch, for example from setMentionDraft, and then nothing
    // is emitted. Going from draft to edit emits once, and the way back emits again. If the edit's
    // inputs were destroyed, the QPointer reads null and the return still counts as a change.
    if (shown != m_shownInputs) {
        m_shownInputs = shown;
        Q_EMIT inputsChanged();
    }
}

void ComposerWiring::setMentionDraft(MentionDraft *draft) {
    if (m_mentionDraft == draft || m_disposed)
        return;
    m_mentionDraft = draft;
    followComposer();
}

void ComposerWiring::rebuildLinkPreview() {
    if (m_linkPreview) {
        m_linkPreview->dispose();
        // Deleted later, not at once, since QML bindings may still hold the old object until
        // inputsChanged makes them read again. After release the member is null, and it stays so
        // when the conditions below fail.
        m_linkPreview.release()->deleteLater();
    }
    // setDraftText takes a plain QObject; one that is not a DraftText casts to null and gets no
    // link preview.
    auto *text = qobject_cast<DraftText *>(m_draftText.data());
    // The lookup captures the timeline weakly, so a store destroyed before a lookup gives no
    // preview. Another timeline needs a rebuild, which setTimeline does.
    if (text && m_timeline && !m_disposed)
        m_linkPreview =
            std::make_unique<LinkPreviewDraft>(text, [timeline = m_timeline](QUrl address) {
                return previewOf(timeline, std::move(address));
            });
    m_draft->refresh();
    // Sent even when no preview was made: linkPreview has this signal as its notifier, and a
    // change to null has to reach QML.
    Q_EMIT inputsChanged();
}

bool ComposerWiring::onComposerKey(int key, int modifiers, bool repeat) {
    Q_UNUSED(modifiers)
    if (m_disposed)
        return false;
    // A fresh Escape goes to the edit before the mention panel can see it. The repeats of a held
    // key pass on to the panel, so holding it does not call escape() again and again.
    if (key == Qt::Key_Escape && !repeat && m_editing->editing())
        return m_editing->escape();
    return m_mentions->onComposerKey(key, repeat);
}

void ComposerWiring::timelineChanged() {
    if (m_disposed)
        return;
    m_editing->rebase();
    m_draft->refresh();
}

void ComposerWiring::resumed() {
    if (m_linkPreview && !m_disposed)
        m_linkPreview->recheck();
}

void ComposerWiring::setTimeline(TimelineStore *timeline) {
    if (m_timeline == timeline || m_disposed)
        return;
    m_timeline = timeline;
    m_sending.setTimeline(timeline);
    m_editing->setTimeline(timeline);
    // Comes last, so sending and editing already use the new store when inputsChanged goes out.
    rebuildLinkPreview();
}

void ComposerWiring::setTyping(TypingStore *typing) {
    m_typing = typing;
    m_sending.setTyping(typing);
}

void ComposerWiring::setChatId(const QString &chatId) {
    m_chatId = chatId;
    m_sending.setChatId(chatId);
}

void ComposerWiring::setUploads(AttachmentUploadStore *uploads) {
    // When rebind answers false there is nothing new to pass on. The returned connection goes to
    // the binding; through it each change in the store refreshes the draft, whose canSendEmpty
    // depends on the uploads, and announces the staged list.
    if (m_disposed || !m_uploads.rebind(uploads, [this](AttachmentUploadStore *next) {
            return connect(next, &AttachmentUploadStore::changed, this, [this] {
                m_draft->refresh();
                Q_EMIT stagedChanged();
            });
        }))
        return;
    m_sending.setUploads(uploads);
    m_draft->refresh();
    Q_EMIT inputsChanged();
    Q_EMIT stagedChanged();
}

QVariantList ComposerWiring::staged() const {
    QVariantList list;
    if (!m_uploads || m_disposed)
        return list;
    for (const PendingUpload &upload : m_uploads->uploads()) {
        list.append(QVariantMap{{QStringLiteral("id"), upload.id},
                                {QStringLiteral("name"), upload.file.name},
                                {QStringLiteral("size"), readableByteSize(upload.file.size)},
                                {QStringLiteral("failed"), upload.phase == UploadPhase::failed}});
    }
    return list;
}

void ComposerWiring::unstage(const QString &uploadId) {
    // The list is not announced here; that follows from the store's changed signal, connected in
    // setUploads.
    if (m_uploads && !m_disposed)
        m_uploads->cancel(uploadId);
}

void ComposerWiring::setDraftText(QObject *text) {
    if (m_draftText == text || m_disposed)
        return;
    m_draftText = text;
    rebuildLinkPreview();
}

void ComposerWiring::setActions(QObject *actions) {
    m_actions = actions;
    // The hooks capture the pointer as it is now, so a new host object needs a new set.
    m_sending.setBookkeeping(bookkeeping());
}

DraftBookkeeping ComposerWiring::bookkeeping() const {
    // The callbacks outlive the view: they hold the host's object weakly.
    QPointer<QObject> actions = m_actions;
    // Calls a host method by name if the object still lives and has one with as many QVariant
    // parameters, the form in which QML exposes untyped functions. For "sent" with one argument
    // the signature is sent(QVariant); for "sending" with three it is
    // sending(QVariant,QVariant,QVariant). A missing callback is skipped.
    auto call = [actions](const char *name, const QVariantList &arguments) {
        if (!actions)
            return;
        QByteArray signature = QByteArray(name) + '(';
        for (qsizetype i = 0; i < arguments.size(); ++i)
            signature += i == 0 ? "QVariant" : ",QVariant";
        signature += ')';
        if (actions->metaObject()->indexOfMethod(signature) < 0)
            return;
        // The Q_ARG lists are fixed at compile time, so each argument count needs its own case. A
        // hook with two arguments would fall to default and be dropped.
        switch (arguments.size()) {
        case 1:
            QMetaObject::invokeMethod(actions, name, Q_ARG(QVariant, arguments[0]));
            break;
        case 3:
            QMetaObject::invokeMethod(actions, name, Q_ARG(QVariant, arguments[0]),
                                      Q_ARG(QVariant, arguments[1]), Q_ARG(QVariant, arguments[2]));
            break;
        default:
            break;
        }
    };
    DraftBookkeeping hooks;
    hooks.sending = [call](const QString &clientId, const QString &text,
                           const std::optional<QString> &replyToId) {
        // A message that answers none passes an invalid QVariant in third place: leaving it out
        // would change the signature and miss the host's method.
        call("sending", {clientId, text, replyToId ? QVariant(*replyToId) : QVariant()});
    };
    hooks.sent = [call](const QString &clientId) { call("sent", {clientId}); };
    hooks.sendFailed = [call](const QString &clientId) { call("sendFailed", {clientId}); };
    hooks.retried = [call](const QString &clientId) { call("retried", {clientId}); };
    return hooks;
}

bool ComposerWiring::hasGifStore() const {
    return GifScope::maybeOf(parent() ? parent() : this) != nullptr;
}

void ComposerWiring::openAttachMenu(QPointF anchor) {
    if (!m_disposed && m_uploads)
        Q_EMIT attachMenuRequested(anchor);
}

void ComposerWiring::attachChosen(const QVariant &choice) {
    // An invalid choice is a menu closed without an answer. The uploads are tested again, since
    // the store can go while the menu is open.
    if (m_disposed || !choice.isValid() || !m_uploads)
        return;
    switch (choice.toInt()) {
    case AttachmentMenuState::Media:
        fireAndForget(m_sending.attachPicked(AttachmentKind::media), QStringLiteral("attach"));
        break;
    case AttachmentMenuState::Document:
        fireAndForget(m_sending.attachPicked(AttachmentKind::document), QStringLiteral("attach"));
        break;
    case AttachmentMenuState::Snippet:
        composeSnippet();
        break;
    case AttachmentMenuState::Camera:
        fireAndForget(runCamera(), QStringLiteral("photograph"));
        break;
    default:
        break;
    }
}

QCoro::Task<void> ComposerWiring::runCamera() {
    QPointer<ComposerWiring> self(this);
    if (!m_uploads)
        co_return;
    auto taking = takePhotograph(parent() ? parent() : this);
    const std::optional<QByteArray> photo = co_await std::move(taking);
    // The object may have been destroyed during the wait, so self comes first: reading m_disposed
    // goes through this.
    if (!self || m_disposed || !photo)
        co_return;
    QCoro::Task<void> attaching = m_sending.attachPhotograph(*photo);
    co_await std::move(attaching);
}

void ComposerWiring::composeSnippet() {
    fireAndForget(runSnippet(), QStringLiteral("snippet"));
}

QCoro::Task<void> ComposerWiring::runSnippet() {
    QPointer<ComposerWiring> self(this);
    auto asking = showSnippetComposer(parent() ? parent() : this);
    std::optional<CodeSnippet> snippet = co_await std::move(asking);
    if (!self || m_disposed || !snippet)
        co_return;
    QCoro::Task<void> sending = m_sending.sendSnippet(std::move(*snippet));
    co_await std::move(sending);
}

void ComposerWiring::pickGif(QObject *anchor) {
    if (m_disposed)
        return;
    fireAndForget(runGifPicker(QPointer<QQuickItem>(qobject_cast<QQuickItem *>(anchor))),
                  QStringLiteral("GIF picker"));
}

QCoro::Task<void> ComposerWiring::runGifPicker(QPointer<QQuickItem> anchor) {
    QPointer<ComposerWiring> self(this);
    QPointer<GifStore> store = GifScope::maybeOf(parent() ? parent() : this);
    // A null anchor also covers an object that pickGif could not cast to QQuickItem.
    if (!store || !anchor)
        co_return;
    QPointer<RootPageRoute> route = showGifPicker(anchor, store);
    QCoro::Task<std::optional<QVariant>> closing = closingOf(route);
    const std::optional<QVariant> answer = co_await std::move(closing);
    // The route closes with a plain QVariant, so an answer of another type is dropped; value()
    // would turn it into a default GifItem and that would be sent.
    if (!self || m_disposed || !answer || !answer->canConvert<GifItem>())
        co_return;
    QCoro::Task<void> sending = m_sending.sendGif(answer->value<GifItem>(), store);
    co_await std::move(sending);
}

void ComposerWiring::dropped(const QList<QUrl> &urls) {
    if (!m_disposed)
        fireAndForget(m_sending.drop(urls), QStringLiteral("drop"));
}

void ComposerWiring::retry(const QString &messageId) {
    fireAndForget(m_sending.retry(messageId), QStringLiteral("retry"));
}

void ComposerWiring::dispose() {
    if (m_disposed)
        return;
    // Set before the helpers are closed, so signals they emit meanwhile find followComposer and
    // the other guarded methods already inert. It also lets the destructor call this after an
    // earlier dispose.
    m_disposed = true;
    m_uploads.unfollow();
    m_sending.dispose();
    m_editing->dispose();
    m_mentions->dispose();
    if (m_linkPreview)
        m_linkPreview->dispose();
}

} // namespace velmorix
