#pragma once

#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmorix {

// The animated-emoji catalogue: emoji code (code points as lowercase
// hexadecimal joined by "_") → animation name, and whether the entry takes
// skin tones.
struct EmojiCatalogueEntry {
    QString name;
    bool tones = false;
};
using EmojiCatalogue = QHash<QString, EmojiCatalogueEntry>;

// The catalogue the app ships (read once).
[[nodiscard]] const EmojiCatalogue &emojiCatalogue();
// A catalogue from its JSON text; entries of the wrong shape are skipped.
[[nodiscard]] EmojiCatalogue emojiCatalogueFrom(const QByteArray &json);

// The animation name of a single emoji (blanks around it allowed), or none.
// A skin tone is looked up without it (and then with U+FE0F) and named by
// its word when the entry takes tones.
[[nodiscard]] std::optional<QString> emojiAnimationAsset(const QString &text,
                                                         const EmojiCatalogue &catalogue);

// The unpacked Lottie file of an animation, in the app's private cache
// folder, unpacked from the bundled gzip file once per version of it. Names
// come from the
// catalogue only; an empty URL when there is no such animation or it cannot
// be unpacked.
[[nodiscard]] QUrl emojiAnimationFile(const QString &name, const QString &cacheFolder);
// Gunzips `bytes`; none when they are not a whole gzip stream or would
// unpack to more than `limit` bytes.
[[nodiscard]] std::optional<QByteArray> gunzip(const QByteArray &bytes, qsizetype limit);

// The playback rules of one large emoji: it plays once when a freshly
// arrived message first comes into view, on a tap, and otherwise rests on its
// last frame; with reduced motion or without an animation the glyph stays.
class LiveEmojiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString emoji READ emoji WRITE setEmoji NOTIFY emojiChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY changed)
    // Answers once per message whether it has just arrived.
    Q_PROPERTY(QJSValue freshArrival READ freshArrival WRITE setFreshArrival NOTIFY changed)
    Q_PROPERTY(QUrl source READ source NOTIFY emojiChanged)
    Q_PROPERTY(bool animated READ animated NOTIFY changed)
public:
    explicit LiveEmojiState(QObject *parent = nullptr);

    [[nodiscard]] QString emoji() const { return m_emoji; }
    void setEmoji(const QString &emoji);
    [[nodiscard]] bool reducedMotion() const { return m_reducedMotion; }
    void setReducedMotion(bool reduced);
    [[nodiscard]] QJSValue freshArrival() const { return m_freshArrival; }
    void setFreshArrival(const QJSValue &callback);
    [[nodiscard]] QUrl source() const { return m_source; }
    [[nodiscard]] bool animated() const { return !m_source.isEmpty() && !m_reducedMotion; }

    // After a geometry change: whether the emoji is in view and whether its
    // animation is running.
    Q_INVOKABLE void geometryChanged(bool visible, bool running);
    // The animation loaded: its length is known now.
    Q_INVOKABLE void loaded(bool visible, bool running);
    Q_INVOKABLE void tapped();

    // Tests answer fresh arrival without a QML engine.
    std::function<bool()> freshArrivalForTests;
    // Where animations are unpacked (the cache folder by default).
    void setCacheFolder(const QString &folder);

Q_SIGNALS:
    void emojiChanged();
    void changed();
    void playFromStart();
    void restAtEnd();

private:
    void tryAutoplay(bool visible);
    bool askFreshArrival();

    QString m_emoji;
    QUrl m_source;
    QString m_cacheFolder;
    bool m_reducedMotion = false;
    QJSValue m_freshArrival;
    bool m_firstSightHandled = false;
    bool m_autoplayPending = false;
    bool m_loaded = false;
};

} // namespace velmorix
