/*
 * Holds one text, signals only when it really changes, and stays silent for good once disposed.
 */
#include "features/home/data/draft_text.h"

namespace velmorix {

void DraftText::setText(const QString &text) {
    if (m_disposed || m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

void DraftText::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace velmorix
