#pragma once

#include "features/gifs/data/gifs_api.h"
#include "features/gifs/domain/gif_item.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

class RecentGifsCache;

enum class GifPhase { idle, loading, ready, failed };

// The state behind the GIF picker: the search text, trending or search
// results page by page, the recently sent GIFs and the loading state. One
// for the process; it has no disposal.
class GifStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using Revalidate = std::function<void()>;
    // Starts a one-shot timer and answers the function that cancels it.
    using StartTimer =
        std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds debounce{350};

    GifStore(GifsApi *api, TokenGetter token, Revalidate revalidate, StartTimer startTimer,
             QObject *parent = nullptr);
    GifStore(GifsApi *api, TokenGetter token, Revalidate revalidate, QObject *parent = nullptr);
    ~GifStore() override;

    [[nodiscard]] GifPhase phase() const { return m_phase; }
    [[nodiscard]] std::optional<GifFailure> failure() const { return m_failure; }
    [[nodiscard]] const QString &query() const { return m_query; }
    [[nodiscard]] const QString &locale() const { return m_locale; }
    [[nodiscard]] const std::optional<QString> &country() const { return m_country; }
    [[nodiscard]] const QList<GifItem> &results() const { return m_results; }
    [[nodiscard]] const QList<GifItem> &recents() const { return m_recents; }
    [[nodiscard]] const std::optional<QString> &cursor() const { return m_cursor; }
    [[nodiscard]] bool isLoadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool isSearching() const { return !m_query.isEmpty(); }
    // Search results, or the recents followed by the trending results that
    // are not among them.
    [[nodiscard]] QList<GifItem> items() const;

    QCoro::Task<void> open();
    void searchFor(const QString &text);
    QCoro::Task<void> loadMore();
    QCoro::Task<void> retry();
    QCoro::Task<void> remember(GifItem item);
    // Attaches the account's recent GIFs and reads them, or detaches them.
    // A failed read reaches the caller.
    QCoro::Task<void> useCache(std::shared_ptr<RecentGifsCache> cache);
    void useLocale(std::optional<QString> country, QString locale);
    // The application speaks Russian: "ru", or "ru-" and the country.
    void useAppLocale(std::optional<QString> country);
    // Session end or a workspace left: forgets the account's GIF state.
    void clear();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> load(bool reset);
    void cancelDebounce();

    GifsApi *m_api;
    TokenGetter m_token;
    Revalidate m_revalidate;
    StartTimer m_startTimer;

    GifPhase m_phase = GifPhase::idle;
    std::optional<GifFailure> m_failure;
    QString m_query;
    QString m_locale = QStringLiteral("en");
    std::optional<QString> m_country;
    QList<GifItem> m_results;
    QList<GifItem> m_recents;
    std::optional<QString> m_cursor;
    bool m_loadingMore = false;
    std::uint64_t m_generation = 0;
    std::shared_ptr<RecentGifsCache> m_cache;
    std::function<void()> m_cancelDebounce;
};

} // namespace velmorix
