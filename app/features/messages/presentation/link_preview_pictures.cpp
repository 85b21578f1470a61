/*
 * Remembers which picture addresses failed, in a set for lookup and a queue for age that must
 * always change together.
 */
#include "link_preview_pictures.h"

#include <algorithm>

namespace velmorix {

bool LinkPreviewPictures::failed(const QString &url) const {
    return !url.isEmpty() && m_failed.contains(url);
}

void LinkPreviewPictures::noteFailed(const QString &url) {
    if (url.isEmpty() || m_failed.contains(url))
        return;
    // Makes room before inserting, so the count stays within the limit. Noting a known failure
    // again returns earlier and does not renew its age.
    if (m_failed.size() >= limit) {
        m_failed.remove(m_order.front());
        m_order.pop_front();
    }
    m_failed.insert(url);
    m_order.push_back(url);
}

void LinkPreviewPictures::noteLoaded(const QString &url) {
    if (!m_failed.remove(url))
        return;
    m_order.erase(std::find(m_order.begin(), m_order.end(), url));
}

} // namespace velmorix
