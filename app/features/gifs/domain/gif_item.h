#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmorix {

// One GIF as the backend describes it. Equal when provider and asset id are.
struct GifItem {
    QString provider;
    QString assetId;
    QString previewUrl;
    QString mediaUrl;
    std::int64_t width = 0;
    std::int64_t height = 0;
    QString format = QStringLiteral("gif");
    QString alt;
    QString title;
    QString label;

    // None when a required member is missing or mistyped, a side is not
    // positive, or an optional text is present with another type.
    [[nodiscard]] static std::optional<GifItem> fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    // The accessible name and the text that goes with a sent GIF.
    [[nodiscard]] QString spokenName() const;

    friend bool operator==(const GifItem &a, const GifItem &b) {
        return a.provider == b.provider && a.assetId == b.assetId;
    }
};

struct GifPage {
    std::vector<GifItem> items;
    std::optional<QString> nextCursor;
};

enum class GifFailure {
    offline,
    session,
    query,
    staleCursor,
    rateLimited,
    providerSlow,
    providerConfused,
    provider,
};

// "offline", "staleCursor"; the text form is "GifFailure." + the name.
[[nodiscard]] QString gifFailureName(GifFailure failure);

// A refusal of the GIF endpoints. No user text: the picker owns those.
class GifsApiException : public std::runtime_error {
public:
    explicit GifsApiException(GifFailure failure, std::optional<Micros> retryAfter = std::nullopt);
    [[nodiscard]] GifFailure failure() const { return m_failure; }
    [[nodiscard]] std::optional<Micros> retryAfter() const { return m_retryAfter; }

private:
    GifFailure m_failure;
    std::optional<Micros> m_retryAfter;
};

class GifsSessionInvalidException final : public GifsApiException {
public:
    GifsSessionInvalidException()
        : GifsApiException(GifFailure::session) {}
};

} // namespace velmorix
