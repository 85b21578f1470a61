#pragma once

#include "fakes/fake_backend.h"

#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix::test {

class FakeMessagesBackend;

// The backend's GIF endpoints over a small library of pictures it draws at
// start, each titled with words to search for. Pages of 24; a cursor from
// before a restart answers "gif_cursor_stale", as the provider's would.
class FakeGifsBackend final {
public:
    using Authorizer = std::function<std::optional<QString>(const RecordedRequest &)>;

    FakeGifsBackend(FakeBackend &backend, Authorizer authorize, int count = 60);

    struct Gif {
        QString assetId;
        QString title;
        int width = 0;
        int height = 0;
        QByteArray preview;
        QByteArray media;
    };
    [[nodiscard]] const QList<Gif> &library() const { return m_library; }

    // Sent GIFs of `messages` show this library's pictures.
    void serveSentGifs(FakeMessagesBackend &messages) const;

    static constexpr int pageSize = 24;

private:
    void installRoutes();
    [[nodiscard]] QString mediaBase(const Gif &gif) const;
    FakeResponse page(const RecordedRequest &request, bool search);
    Json itemOf(const Gif &gif) const;

    FakeBackend &m_backend;
    Authorizer m_authorize;
    QList<Gif> m_library;
    // Names this run: cursors of an earlier run are stale.
    QString m_epoch;
};

} // namespace velmorix::test
