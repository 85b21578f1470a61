#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QString>

#include <deque>

namespace velmorix {

// The link preview pictures that failed to load in this run of the app. The
// transcript lets rows go as they leave the screen and makes them again when
// they come back; a card whose picture failed would come back at its full
// height and fold once the picture failed again, a frame or more after the
// row was laid out, moving the rows the list lays out from its bottom. A
// card made for a picture that failed before starts folded, and still tries
// it: one that loads after all unfolds and is forgotten as failed.
class LinkPreviewPictures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Enough for every card a long session scrolls past; the oldest failure
    // is forgotten first.
    static constexpr qsizetype limit = 2000;

    using QObject::QObject;

    Q_INVOKABLE [[nodiscard]] bool failed(const QString &url) const;
    Q_INVOKABLE void noteFailed(const QString &url);
    Q_INVOKABLE void noteLoaded(const QString &url);

private:
    QSet<QString> m_failed;
    // The failures in the order they were noted, for forgetting the oldest.
    std::deque<QString> m_order;
};

} // namespace velmorix
