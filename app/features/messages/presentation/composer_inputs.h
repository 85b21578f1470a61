#pragma once

#include "features/messages/domain/annotations.h"

#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

namespace velmorix {

// Everything one composer is given. Writing a new message and editing an own
// one differ only in this object; a fresh `key` makes the composer start over
// with the new text holder.
//
// `controller` is the text holder: any object with a writable `text`
// property and its notify signal; when it also keeps a selection
// (`selectionEnd`, `setSelection(int, int)`) the field's cursor goes there
// and comes back from there. The mention and link-preview hooks default to
// holding nothing.
class ComposerInputs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation view")
    Q_PROPERTY(QString key READ key NOTIFY changed)
    Q_PROPERTY(QObject *controller READ controller NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool canSendEmpty READ canSendEmpty NOTIFY changed)
    Q_PROPERTY(bool clearOnSend READ clearOnSend NOTIFY changed)
    Q_PROPERTY(int sendIcon READ sendIcon NOTIFY changed)
    Q_PROPERTY(QString sendTooltip READ sendTooltip NOTIFY changed)
    Q_PROPERTY(bool hasAttach READ hasAttach NOTIFY changed)
    Q_PROPERTY(bool hasGif READ hasGif NOTIFY changed)
    Q_PROPERTY(bool hasPasteFiles READ hasPasteFiles NOTIFY changed)
    // The link-preview draft the strip above the field shows, or null.
    Q_PROPERTY(QObject *linkPreview READ linkPreview NOTIFY changed)
public:
    using QObject::QObject;

    [[nodiscard]] virtual QString key() const { return {}; }
    [[nodiscard]] virtual QObject *controller() const { return nullptr; }
    [[nodiscard]] virtual bool enabled() const { return true; }
    [[nodiscard]] virtual bool canSendEmpty() const { return false; }
    [[nodiscard]] virtual bool clearOnSend() const { return true; }
    [[nodiscard]] virtual int sendIcon() const { return 0xE152; }
    [[nodiscard]] virtual QString sendTooltip() const { return QStringLiteral("Отправить"); }
    [[nodiscard]] virtual bool hasAttach() const { return false; }
    [[nodiscard]] virtual bool hasGif() const { return false; }
    [[nodiscard]] virtual bool hasPasteFiles() const { return false; }
    [[nodiscard]] virtual QObject *linkPreview() const { return nullptr; }

    // True means the send (or save) was done; false puts the draft back.
    virtual QCoro::Task<bool> send(QString text, std::vector<MentionSpan> mentions,
                                   bool suppressLinkPreview) {
        Q_UNUSED(text)
        Q_UNUSED(mentions)
        Q_UNUSED(suppressLinkPreview)
        co_return false;
    }
    virtual void typing() {}
    virtual void typingStopped() {}
    // `anchor`: the composer surface's top-left corner on the screen.
    virtual void attach(QPointF anchor) { Q_UNUSED(anchor) }
    // `anchor`: the composer's item, for pickers placed against it.
    virtual void pickGif(QObject *anchor) { Q_UNUSED(anchor) }
    // True when files came from the clipboard; false lets the text paste run.
    virtual QCoro::Task<bool> pasteFiles() { co_return false; }
    // The mention panel wants Enter.
    [[nodiscard]] virtual bool claimsEnter() const { return false; }
    // Keys the field does not use itself (arrows, Tab, Escape, Enter when
    // claimed); `repeat` for auto-repeat. True when handled.
    virtual bool key(int key, int modifiers, bool repeat) {
        Q_UNUSED(key)
        Q_UNUSED(modifiers)
        Q_UNUSED(repeat)
        return false;
    }
    // The mentions and link preview beside the text.
    [[nodiscard]] virtual std::vector<MentionSpan> spansForSend() const { return {}; }
    [[nodiscard]] virtual bool linkPreviewSuppressed() const { return false; }
    // Answers how to put the current mention list back.
    [[nodiscard]] virtual std::function<void()> keepMentions() const { return {}; }
    virtual void clearMentions() {}
    // Empties the dismissed previews and answers how to give them back.
    virtual std::function<void()> takeDismissed() { return {}; }

    // Tells the composer that an input changed.
    void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

} // namespace velmorix
