/*
 * Keeps three copies of the draft text in step: the field in QML, m_text here, and the "text"
 * property of a holder object supplied by the inputs. Typing enters through edited and goes out to
 * the holder; a change made in the holder comes back through onHolderChanged and reaches the field
 * as textReplaced. In both directions m_text is compared first, which stops a change from echoing
 * back to where it began. Sending and file pasting are coroutines that can outlive this object, so
 * they check that it still exists after each wait.
 */
#include "message_composer_state.h"

#include "core/async.h"
#include "features/messages/domain/message_text.h"

#include <QMetaProperty>

namespace velmorix {

namespace {

// The holder is known only as a QObject, so its property is found by name. A missing holder or
// property gives an invalid QMetaProperty, which callers must test before they read or write.
QMetaProperty textProperty(const QObject *holder) {
    if (!holder)
        return {};
    const QMetaObject *meta = holder->metaObject();
    return meta->property(meta->indexOfProperty("text"));
}

// Where the holder keeps its cursor; -1 (the end) when it keeps none.
int holderCursor(const QObject *holder) {
    if (!holder)
        return -1;
    const QMetaObject *meta = holder->metaObject();
    const QMetaProperty end = meta->property(meta->indexOfProperty("selectionEnd"));
    return end.isValid() ? end.read(holder).toInt() : -1;
}

} // namespace

MessageComposerState::MessageComposerState(QObject *parent)
    : QObject(parent) {
}

MessageComposerState::~MessageComposerState() {
    dispose();
}

void MessageComposerState::setInputs(ComposerInputs *inputs) {
    if (m_inputs == inputs || m_disposed)
        return;
    // Another key: the composer starts over with the new holder.
    const bool fresh = !m_inputs || !inputs || m_inputs->key() != inputs->key();
    // The inputs object can stay the same while its controller is swapped, so the handler compares
    // holders and calls listen only on a swap. Other changes still emit textChanged, because
    // sendActive depends on the inputs and shares that signal.
    m_inputs.rebind(inputs, [this](ComposerInputs *next) {
        return connect(next, &ComposerInputs::changed, this, [this] {
            if (m_holder != (m_inputs ? m_inputs->controller() : nullptr))
                listen();
            Q_EMIT textChanged();
        });
    });
    if (fresh) {
        m_selectionStart = 0;
        m_selectionEnd = 0;
    }
    // Must follow the rebind, since listen takes the holder from m_inputs.
    listen();
    Q_EMIT inputsChanged();
    if (fresh && inputs)
        Q_EMIT focusRequested();
}

// The old connection goes first, or a replaced holder would keep calling onHolderChanged. The slot
// is looked up by its name as a string, so renaming it compiles but breaks the connection.
void MessageComposerState::listen() {
    disconnect(m_holderConnection);
    m_holder = m_inputs ? m_inputs->controller() : nullptr;
    const QMetaProperty property = textProperty(m_holder);
    if (property.hasNotifySignal())
        m_holderConnection =
            connect(m_holder, property.notifySignal(), this,
                    metaObject()->method(metaObject()->indexOfSlot("onHolderChanged()")));
    const QString now = holderText();
    if (now != m_text) {
        m_text = now;
        Q_EMIT textReplaced(m_text, holderCursor(m_holder));
    }
    Q_EMIT textChanged();
}

// Without a readable holder this returns m_text itself, so comparisons against it find no
// difference and the current draft stays.
QString MessageComposerState::holderText() const {
    const QMetaProperty property = textProperty(m_holder);
    return property.isValid() ? property.read(m_holder).toString() : m_text;
}

void MessageComposerState::writeHolder(const QString &text) {
    const QMetaProperty property = textProperty(m_holder);
    if (property.isValid())
        property.write(m_holder, text);
}

bool MessageComposerState::sendActive() const {
    return m_inputs && m_inputs->enabled() &&
           (!m_text.trimmed().isEmpty() || m_inputs->canSendEmpty());
}

// After a write by edited or runSend, m_text already equals the holder's text. No textReplaced
// goes out then, and the field keeps its cursor while the user types.
void MessageComposerState::onHolderChanged() {
    if (m_disposed)
        return;
    const QString now = holderText();
    if (now != m_text) {
        m_text = now;
        Q_EMIT textReplaced(m_text, holderCursor(m_holder));
    }
    Q_EMIT textChanged();
    reportTyping();
}

void MessageComposerState::reportTyping() {
    if (!m_inputs)
        return;
    if (m_text.trimmed().isEmpty())
        m_inputs->typingStopped();
    else
        m_inputs->typing();
}

// m_text is set before the holder is written, because the holder's signal can run onHolderChanged
// in the middle of this call.
void MessageComposerState::edited(const QString &text, int selectionStart, int selectionEnd) {
    if (m_disposed || text == m_text)
        return;
    m_text = text;
    m_selectionStart = selectionStart;
    m_selectionEnd = selectionEnd;
    if (m_holder && holderText() != text) {
        // Text and cursor in one step, so that the holder's listeners never
        // see the new text with the old cursor. The holder notifies;
        // onHolderChanged reports the typing.
        if (m_holder->metaObject()->indexOfMethod("setValue(QString,int,int)") >= 0)
            QMetaObject::invokeMethod(m_holder, "setValue", Q_ARG(QString, text),
                                      Q_ARG(int, selectionStart), Q_ARG(int, selectionEnd));
        else
            writeHolder(text);
        if (holderText() == text)
            return;
    }
    // Reached when there is no holder, when it already had this text, or when it did not take it.
    // No notification from the write can be relied on here, so the work is done directly.
    Q_EMIT textChanged();
    reportTyping();
}

// The selection is remembered even if the holder has no setSelection, because runSend needs it to
// restore a failed send.
void MessageComposerState::selectionMoved(int start, int end) {
    m_selectionStart = start;
    m_selectionEnd = end;
    if (m_holder && !m_disposed &&
        m_holder->metaObject()->indexOfMethod("setSelection(int,int)") >= 0)
        QMetaObject::invokeMethod(m_holder, "setSelection", Q_ARG(int, start), Q_ARG(int, end));
}

bool MessageComposerState::enterPressed(int modifiers, bool repeat, bool composing) {
    if (repeat || (modifiers & Qt::ShiftModifier) || !m_inputs || m_disposed)
        return false;
    // While an input method is composing, Enter belongs to it, and claimsEnter lets the inputs
    // keep the key for themselves.
    if (m_inputs->claimsEnter() || composing)
        return false;
    send();
    return true;
}

bool MessageComposerState::keyPressed(int key, int modifiers, bool repeat) {
    return m_inputs && !m_disposed && m_inputs->key(key, modifiers, repeat);
}

void MessageComposerState::send() {
    fireAndForget(runSend(), QStringLiteral("composer send"));
}

QCoro::Task<void> MessageComposerState::runSend() {
    QPointer<MessageComposerState> self(this);
    QPointer<ComposerInputs> inputs = m_inputs;
    if (!inputs || m_disposed)
        co_return;
    const QString trimmed = sendableText(m_text);
    if (!inputs->enabled() || (trimmed.isEmpty() && !inputs->canSendEmpty()))
        co_return;
    // Everything a send or a restore needs is read here, before the clearing below empties the
    // text and the mentions.
    std::vector<MentionSpan> spans = inputs->spansForSend();
    const QString keptText = m_text;
    const int keptStart = m_selectionStart;
    const int keptEnd = m_selectionEnd;
    const std::function<void()> keptMentions = inputs->keepMentions();
    const bool suppress = inputs->linkPreviewSuppressed();
    const bool clear = inputs->clearOnSend();
    std::function<void()> keptDismissed;
    if (clear) {
        keptDismissed = inputs->takeDismissed();
        // m_text is emptied before the holder so that the holder's signal finds nothing new; the
        // field is told once, by the explicit textReplaced.
        m_text.clear();
        writeHolder(QString());
        Q_EMIT textReplaced(QString(), 0);
        Q_EMIT textChanged();
        inputs->clearMentions();
    }
    inputs->typingStopped();
    Q_EMIT focusRequested();
    QCoro::Task<bool> sending = inputs->send(trimmed, std::move(spans), suppress);
    const bool sent = co_await std::move(sending);
    // self is tested first, since the members may be gone after the wait. If the inputs were
    // switched meanwhile, restoring would put this draft into another composer.
    if (!self || m_disposed || !inputs || inputs != m_inputs)
        co_return;
    // Typing meanwhile wins over the kept draft.
    if (sent || !clear || !m_text.isEmpty())
        co_return;
    // Reached only after a failed send that had cleared a field which is still empty. For "hi"
    // with the cursor at 2, the field gets restoreRequested("hi", 2, 2). Text typed during the
    // wait, say "x", stays instead. The text returns before the mentions, whose ranges are offsets
    // into it.
    m_text = keptText;
    writeHolder(keptText);
    Q_EMIT restoreRequested(keptText, keptStart, keptEnd);
    Q_EMIT textChanged();
    if (keptMentions)
        keptMentions();
    if (keptDismissed)
        keptDismissed();
}

void MessageComposerState::paste() {
    if (!m_inputs || m_disposed)
        return;
    if (!m_inputs->hasPasteFiles()) {
        Q_EMIT pasteTextRequested();
        return;
    }
    fireAndForget(runPaste(), QStringLiteral("composer paste"));
}

// A QCoro task starts running at once, so m_inputs is still the object that paste checked. An
// exception counts as no files taken and falls back to pasting text.
QCoro::Task<void> MessageComposerState::runPaste() {
    QPointer<MessageComposerState> self(this);
    bool took = false;
    try {
        QCoro::Task<bool> pasting = m_inputs->pasteFiles();
        took = co_await std::move(pasting);
    } catch (...) {
        took = false;
    }
    if (!self || m_disposed)
        co_return;
    if (!took)
        Q_EMIT pasteTextRequested();
}

void MessageComposerState::attach(QPointF anchor) {
    if (!m_inputs || m_disposed || !m_inputs->enabled() || !m_inputs->hasAttach())
        return;
    Q_EMIT focusReleaseRequested();
    // Checked again because handlers of the signal above can run at once and change the inputs or
    // dispose this object.
    if (m_inputs && !m_disposed)
        m_inputs->attach(anchor);
}

void MessageComposerState::pickGif(QObject *anchor) {
    if (m_inputs && !m_disposed && m_inputs->enabled() && m_inputs->hasGif())
        m_inputs->pickGif(anchor);
}

void MessageComposerState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_holderConnection);
    m_inputs.unfollow();
}

} // namespace velmorix
