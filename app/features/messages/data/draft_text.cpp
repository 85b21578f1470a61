/*
 * Keeps a draft's text and selection together: the setters go through setValue, which stores
 * everything before it signals, and dispose() ends both edits and signals.
 */
#include "features/messages/data/draft_text.h"

#include <algorithm>

namespace velmorix {

void DraftText::setText(const QString &text) {
    setValue(text, m_selectionStart, m_selectionEnd);
}

void DraftText::setSelection(int start, int end) {
    setValue(m_text, start, end);
}

void DraftText::setValue(const QString &text, int selectionStart, int selectionEnd) {
    if (m_disposed)
        return;
    const int length = int(text.size());
    // Shortening the text to 4 code units moves a cursor at 9 to 4.
    selectionStart = std::clamp(selectionStart, 0, length);
    selectionEnd = std::clamp(selectionEnd, 0, length);
    const bool textChanges = m_text != text;
    const bool selectionChanges =
        m_selectionStart != selectionStart || m_selectionEnd != selectionEnd;
    m_text = text;
    m_selectionStart = selectionStart;
    m_selectionEnd = selectionEnd;
    if (textChanges)
        Q_EMIT textChanged();
    // A listener of the text may have disposed the object.
    if (selectionChanges && !m_disposed)
        Q_EMIT selectionChanged();
}

void DraftText::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    // With all other arguments null this drops every connection from this object's signals,
    // whoever made it.
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace velmorix
