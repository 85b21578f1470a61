/*
 * Draws a small picture library in memory and serves it over HTTP in pages. The constructor fills
 * m_library and then installs the routes; page() holds pointers into that list, so it must not
 * change while a request is answered. Trending and search share page(), whose items carry URLs
 * that lead back to the media route. serveSentGifs lets the message backend resolve the same asset
 * ids to the same media URLs.
 */
#include "fake_gifs_backend.h"

#include "fake_messages_backend.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmorix::test {
namespace {

const QStringList words = {u"кот"_s,   u"собака"_s,  u"привет"_s, u"ура"_s,
                           u"танец"_s, u"спасибо"_s, u"пока"_s,   u"cat"_s,
                           u"dog"_s,   u"hello"_s,   u"party"_s,  u"wow"_s};

// The format is named because a memory buffer has no file extension to derive it from.
QByteArray png(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A few shapes in the colours of its index; the same picture every run.
QImage draw(int index, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // The two hues lie opposite each other on the colour wheel: index 10 gives 370 % 360 = 10 for
    // the background and 550 % 360 = 190 for the shapes.
    const QColor background = QColor::fromHsv((index * 37) % 360, 90, 240);
    const QColor shape = QColor::fromHsv((index * 37 + 180) % 360, 200, 200);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shape);
    const int edge = std::min(width, height);
    // Draws one to four circles, evenly spaced. Index 1 at 200 by 120 gives two, centred at about
    // x = 67 and 133, with a radius of 20.
    for (int i = 0; i <= index % 4; ++i)
        painter.drawEllipse(QPointF(width * (i + 1) / (index % 4 + 2.0), height / 2.0), edge / 6.0,
                            edge / 6.0);
    return image;
}

} // namespace

// m_epoch is drawn at random for each instance and goes into the page cursors, so a cursor from an
// earlier run is refused as stale.
FakeGifsBackend::FakeGifsBackend(FakeBackend &backend, Authorizer authorize, int count)
    : m_backend(backend)
    , m_authorize(std::move(authorize))
    , m_epoch(QString::number(QRandomGenerator::system()->generate64(), 36)) {
    for (int i = 0; i < count; ++i) {
        Gif gif;
        gif.assetId = u"gif-%1"_s.arg(i + 1);
        // The words repeat after twelve entries and the number keeps titles distinct: entries 1
        // and 13 share a word, so a search for it finds both.
        gif.title = words[i % words.size()] + u' ' + QString::number(i + 1);
        gif.width = 160 + (i % 3) * 40;
        gif.height = 120;
        gif.media = png(draw(i, gif.width, gif.height));
        gif.preview = png(draw(i, gif.width / 2, gif.height / 2));
        m_library.append(gif);
    }
    installRoutes();
}

QString FakeGifsBackend::mediaBase(const Gif &gif) const {
    return m_backend.baseUrl().toString() + u"/gifs/media/"_s + gif.assetId;
}

// The lookup captures this, so this object must outlive the use of it by messages. An unknown
// asset id gives nullopt.
void FakeGifsBackend::serveSentGifs(FakeMessagesBackend &messages) const {
    messages.setGifLookup(
        [this](const QString &assetId) -> std::optional<FakeMessagesBackend::GifMedia> {
            for (const Gif &gif : m_library)
                if (gif.assetId == assetId)
                    return FakeMessagesBackend::GifMedia{QUrl(mediaBase(gif) + u"/media"_s),
                                                         gif.width, gif.height};
            return std::nullopt;
        });
}

// Width and height are those of the full picture; the preview is drawn at half of each.
Json FakeGifsBackend::itemOf(const Gif &gif) const {
    const QString base = mediaBase(gif);
    return Json{{"provider", "klipy"},
                {"assetId", toStd(gif.assetId)},
                {"previewUrl", toStd(base + u"/preview"_s)},
                {"mediaUrl", toStd(base + u"/media"_s)},
                {"width", gif.width},
                {"height", gif.height},
                {"format", "png"},
                {"alt", toStd(gif.title)},
                {"title", toStd(gif.title)},
                {"attribution", {{"provider", "klipy"}, {"label", "KLIPY"}}}};
}

void FakeGifsBackend::installRoutes() {
    m_backend.route("GET", u"/v1/gifs/trending"_s,
                    [this](const RecordedRequest &r) { return page(r, false); });
    m_backend.route("GET", u"/v1/gifs/search"_s,
                    [this](const RecordedRequest &r) { return page(r, true); });
    m_backend.route("GET", u"/gifs/media/{id}/{kind}"_s, [this](const RecordedRequest &r) {
        for (const Gif &gif : std::as_const(m_library)) {
            if (gif.assetId != r.params.value(u"id"_s))
                continue;
            const QString kind = r.params.value(u"kind"_s);
            // An unknown kind leaves the loop and ends in the same 404 as an unknown id.
            if (kind != u"preview" && kind != u"media")
                break;
            return FakeResponse::raw(200, kind == u"preview" ? gif.preview : gif.media,
                                     {{"Content-Type", "image/png"}});
        }
        return FakeResponse::error(404, u"not_found"_s);
    });
}

FakeResponse FakeGifsBackend::page(const RecordedRequest &request, bool search) {
    if (!m_authorize(request))
        return FakeResponse::error(401, u"invalid_session"_s);
    QList<const Gif *> matching;
    if (search) {
        // Trimmed before the checks, so a query of blanks counts as empty and gets a 400. The
        // limit is 100 UTF-16 units.
        const QString query = request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded).trimmed();
        if (query.isEmpty() || query.size() > 100)
            return FakeResponse::error(400, u"gif_query_invalid"_s);
        for (const Gif &gif : std::as_const(m_library))
            if (gif.title.contains(query, Qt::CaseInsensitive))
                matching.append(&gif);
    } else {
        for (const Gif &gif : std::as_const(m_library))
            matching.append(&gif);
    }
    qsizetype offset = 0;
    const QString cursor = request.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
    if (!cursor.isEmpty()) {
        const QStringList parts = cursor.split(u':');
        bool valid = false;
        // A cursor reads epoch:offset. Without exactly two parts valid stays false, and the cursor
        // is refused. An offset equal to the number of matches is accepted and gives an empty last
        // page.
        offset = parts.size() == 2 ? parts[1].toLongLong(&valid) : 0;
        if (!valid || parts[0] != m_epoch || offset < 0 || offset > matching.size())
            return FakeResponse::error(400, u"gif_cursor_stale"_s);
    }
    Json items = Json::array();
    const qsizetype end = std::min<qsizetype>(matching.size(), offset + pageSize);
    for (qsizetype i = offset; i < end; ++i)
        items.push_back(itemOf(*matching[i]));
    Json body{{"items", items}};
    // Left out on the last page, which is how a client knows to stop. The offset counts matches,
    // not library entries, so the next request has to repeat the same query.
    if (end < matching.size())
        body["nextCursor"] = toStd(m_epoch + u':' + QString::number(end));
    body["locale"] = toStd(request.query.queryItemValue(u"locale"_s));
    return FakeResponse::json(200, body);
}

} // namespace velmorix::test
