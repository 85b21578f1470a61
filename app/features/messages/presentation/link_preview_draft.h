#pragma once

#include "core/instant.h"
#include "features/messages/data/draft_text.h"
#include "features/messages/domain/annotations.h"
#include "features/push/delayed_call.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// The clock and timers of a link preview draft; tests step them by hand.
struct LinkPreviewEnvironment {
    Clock clock = systemClock();
    DelayedCallFactory timers = qtDelayedCalls();
};

// The preview strip of the first link of a draft: asks for the link's
// metadata after a pause in typing, keeps answers for five minutes, refreshes
// a preview that stays in the draft, and remembers the links the user closed,
// so that the message goes out with its preview suppressed.
class LinkPreviewDraft : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation view")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasCard READ hasCard NOTIFY changed)
    Q_PROPERTY(bool suppressed READ suppressed NOTIFY changed)
    Q_PROPERTY(QString currentAddress READ currentAddressText NOTIFY changed)
    // The strip: shown with a card, or while loading without one.
    Q_PROPERTY(bool showsStrip READ showsStrip NOTIFY changed)
    Q_PROPERTY(QString stripSource READ stripSource NOTIFY changed)
    Q_PROPERTY(QString stripTitle READ stripTitle NOTIFY changed)
    Q_PROPERTY(QString stripAccessibleName READ stripAccessibleName NOTIFY changed)
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY changed)
public:
    using Fetch = std::function<QCoro::Task<std::optional<LinkPreviewMetadata>>(QUrl address)>;
    using Environment = LinkPreviewEnvironment;
    static constexpr std::chrono::milliseconds debounce{500};
    static constexpr std::chrono::milliseconds refreshAfter{300'000};
    // An answer is fresh while its age is at most this.
    static constexpr Micros freshFor{299'999'999};

    LinkPreviewDraft(DraftText *source, Fetch fetch, Environment environment = {},
                     QObject *parent = nullptr);
    ~LinkPreviewDraft() override;

    [[nodiscard]] const std::optional<QUrl> &currentAddress() const { return m_current; }
    [[nodiscard]] QString currentAddressText() const;
    [[nodiscard]] const std::optional<LinkPreviewMetadata> &card() const { return m_card; }
    [[nodiscard]] bool hasCard() const { return m_card.has_value(); }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool suppressed() const;
    [[nodiscard]] bool showsStrip() const { return m_card || (m_loading && m_current); }
    [[nodiscard]] QString stripSource() const;
    [[nodiscard]] QString stripTitle() const;
    [[nodiscard]] QString stripAccessibleName() const;
    [[nodiscard]] QString imageUrl() const;
    // Requests running for an address, by its text form.
    [[nodiscard]] int inFlight(const QString &address) const { return m_inFlight.value(address); }

    Q_INVOKABLE void dismiss();
    [[nodiscard]] QSet<QString> takeDismissed();
    void restoreDismissed(const QSet<QString> &addresses);
    // Asks again at once when the current address's answer went stale.
    Q_INVOKABLE void recheck();
    // Late answers are then ignored, the timer is cancelled, the text no
    // longer heard. Idempotent.
    void dispose();

    // The strip's title while the preview loads.
    [[nodiscard]] static QString loadingTitle();

Q_SIGNALS:
    void changed();

private:
    struct Cached {
        Instant at;
        LinkPreviewMetadata card;
    };
    void onChanged();
    void askLater(QUrl address, std::chrono::milliseconds delay);
    QCoro::Task<void> ask(QUrl address);
    [[nodiscard]] bool isFresh(const Cached &entry) const;

    QPointer<DraftText> m_source;
    Fetch m_fetch;
    Environment m_environment;
    std::optional<QUrl> m_current;
    std::optional<LinkPreviewMetadata> m_card;
    bool m_loading = false;
    std::unique_ptr<DelayedCall> m_timer;
    QHash<QString, Cached> m_cache;
    QHash<QString, int> m_inFlight;
    QSet<QString> m_dismissed;
    bool m_disposed = false;
};

} // namespace velmorix
