/*
 * Builds demo media in memory and fills one showcase group with messages of many content types.
 * addDemoMedia serves the GIF and the preview picture from the backend, and seedContentDemo posts
 * messages that point at those same paths, so both need the same backend for the images to load.
 * The backend's base address is written into the messages when they are seeded. The group's title
 * doubles as the marker that seeding has already happened.
 */
#include "demo_content_data.h"

#include "demo_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_uploads_backend.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

// Also the key by which seedContentDemo recognises its own group: with a changed title, a state
// that already holds the old group would get a second one.
const QString showcaseTitle = u"Витрина сообщений"_s;

// GIF stores 16-bit numbers low byte first: 160 becomes A0 00. Higher bits are dropped.
void put16(QByteArray &out, int value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

QByteArray encoded(const QImage &picture, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format, 85);
    return bytes;
}

// A picture of `size` in the given hue: a gradient with a few circles.
QByteArray drawn(QSize size, int hue, const char *format = "JPG") {
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, size.width(), size.height());
    // The base hue goes in unwrapped and must stay within 0 to 359; the derived hues are wrapped
    // with `% 360`.
    fill.setColorAt(0, QColor::fromHsv(hue, 120, 230));
    fill.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 200, 120));
    painter.fillRect(picture.rect(), fill);
    painter.setPen(Qt::NoPen);
    // The circles grow from left to right: at 1600 by 1000 the radius goes from 120 to 320 and the
    // centre from x 240 to 1392. Their low alpha lets the gradient and the overlaps show through.
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(QColor::fromHsv((hue + 60 * i) % 360, 90, 255, 90));
        const double r = size.height() * (0.12 + 0.05 * i);
        painter.drawEllipse(QPointF(size.width() * (0.15 + 0.18 * i), size.height() * 0.55), r, r);
    }
    painter.end();
    return encoded(picture, format);
}

// The attachment content a send of the uploaded file stores, as the messages
// fake does, with the album's group and a caption when given.
Json attachmentContent(const Json &file, const char *type, const std::string &groupId = {},
                       const QString &caption = {}) {
    // `file` must be a JSON object, because value() throws on null. An empty object is fine and
    // gives a null id and url.
    Json data = {{"attachmentId", file.value("id", Json())},
                 {"url", file.value("downloadUrl", Json())}};
    // Fields that are absent or null in the upload are left out, so a PDF without a width does not
    // carry a null one.
    for (const char *key :
         {"fileName", "mimeType", "byteSize", "status", "scanStatus", "previewUrl", "previewStatus",
          "playbackStatus", "width", "height", "durationMs"})
        if (file.contains(key) && !file[key].is_null())
            data[key] = file[key];
    // Messages that carry the same group id belong to one album; a single attachment has no such
    // field at all.
    if (!groupId.empty())
        data["groupId"] = groupId;
    if (!caption.isEmpty())
        data["caption"] = {{"text", toStd(caption)}};
    // Converting to std::string compares the text rather than the pointers. Types other than image
    // and video get the generic file label.
    const std::string fallback = std::string(type) == "image"   ? "Фото"
                                 : std::string(type) == "video" ? "Видео"
                                                                : "Файл";
    return {{"type", type}, {"version", 1}, {"data", data}, {"fallback", fallback}};
}

Json textContent(const QString &text) {
    return {{"type", "text"},
            {"version", 1},
            {"data", {{"text", toStd(text)}}},
            {"fallback", toStd(text)}};
}

} // namespace

// Writes the GIF byte by byte: header, shared colour table, loop extension, then twelve frames and
// the trailer. The pixels are not really compressed; they go out as literal LZW codes, which keeps
// the encoder to a few lines at the price of size.
QByteArray demoWaveGif() {
    // Every LZW code is one byte: with a 7-bit minimum code size the codes
    // stay 8 bits wide as long as a clear code comes before the table fills.
    constexpr int width = 160, height = 90, frames = 12, colours = 128;
    QByteArray gif = "GIF89a";
    put16(gif, width);
    put16(gif, height);
    // The low three bits hold 6, which means 2^(6+1) = 128 entries, so this byte has to change
    // together with `colours`.
    gif.append(char(0xF6)); // global table of 128 colours
    gif.append('\0');
    gif.append('\0');
    // Entries 0 to 99 form the background gradient and the rest share one yellow. The full 128
    // must be written, since a reader takes 384 bytes here whether or not the colours are used.
    for (int i = 0; i < colours; ++i) {
        const QColor colour =
            i < 100 ? QColor::fromHsv(200 + i / 2, 140, 120 + i) : QColor(255, 214, 120);
        gif.append(char(colour.red()));
        gif.append(char(colour.green()));
        gif.append(char(colour.blue()));
    }
    // The length is given explicitly because the data contains zero bytes, at which a plain C
    // string would end. A loop count of zero means endless repetition.
    gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < frames; ++frame) {
        gif.append("\x21\xF9\x04\x04", 4);
        put16(gif, 8); // 80 ms
        gif.append('\0');
        gif.append('\0');
        gif.append('\x2C');
        put16(gif, 0);
        put16(gif, 0);
        put16(gif, width);
        put16(gif, height);
        gif.append('\0');
        // The minimum code size of 7 makes 128 the clear code and 129 the end code, which is why
        // `colours` and `colours + 1` serve as those codes below.
        gif.append('\x07');
        // The centre moves from x 20 to x 140 and swings at most 18 around y 45, so with a radius
        // of 11 the dot never touches the border.
        const double cx = 20 + (width - 40) * frame / double(frames - 1);
        const double cy = height / 2 + 18 * std::sin(frame * 0.9);
        QByteArray codes;
        // Counts pixels since the last clear code and runs on across row ends. A decoder adds at
        // most 99 entries per run of 100 pixels, from 130 up to 228, so it stays below 256, where
        // codes would grow to 9 bits and no longer fit one byte.
        int run = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (run == 0)
                    codes.append(char(colours)); // clear
                // The background index runs from 0 at the left edge to 98 at x 159, so it never
                // reaches the yellow entries; 110 is one of those.
                const bool dot = std::hypot(x - cx, y - cy) < 11;
                codes.append(char(dot ? 110 : (x * 99) / width));
                run = (run + 1) % 100;
            }
        }
        codes.append(char(colours + 1)); // end of information
        // A block states its length in a single byte, hence the limit of 255. A frame has 14400
        // pixels, 144 clear codes and the end code, 14545 bytes in total: 57 full blocks and one
        // of 10.
        for (qsizetype at = 0; at < codes.size(); at += 255) {
            const QByteArray block = codes.mid(at, 255);
            gif.append(char(block.size()));
            gif.append(block);
        }
        // A block of length zero closes the frame's data; without it the decoder would take the
        // next frame's header for more pixels.
        gif.append('\0');
    }
    gif.append('\x3B');
    return gif;
}

void addDemoMedia(test::FakeBackend &backend) {
    const QByteArray wave = demoWaveGif();
    // The size is repeated in the link preview that seedContentDemo posts, as are the two paths
    // below, so change them together.
    const QByteArray preview = drawn({1200, 630}, 210, "PNG");
    backend.route("GET", u"/demo-media/wave.gif"_s,
                  test::FakeResponse::raw(200, wave, {{"Content-Type", "image/gif"}}));
    backend.route("GET", u"/demo-media/preview.png"_s,
                  test::FakeResponse::raw(200, preview, {{"Content-Type", "image/png"}}));
}

bool seedContentDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                     test::FakeMessagesBackend &messages, test::FakeUploadsBackend &uploads,
                     const test::FakeBackend &backend) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return false;
    // Checked before anything is created, so a repeated call leaves the existing group and its
    // messages alone.
    for (const auto &chat : chats.chatsIn(workspaceId))
        if (chat.title == showcaseTitle)
            return false;
    const QString me = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    const QString chat = chats.createGroup(workspaceId, colleague, showcaseTitle, {me});
    // A failed upload becomes an empty object instead of null, which attachmentContent can still
    // read; the message is then posted without file details.
    const auto upload = [&](const QString &email, const QString &name, const QString &mime,
                            const QByteArray &bytes) {
        return uploads.attachmentFor(email, uploads.addFile(email, name, mime, bytes))
            .value_or(Json::object());
    };
    const auto send = [&](const QString &sender, Json content, std::optional<Json> replyTo = {}) {
        return messages.postContent(chat, sender, std::move(content), std::move(replyTo));
    };

    send(colleague, textContent(u"Здесь собраны сообщения всех видов."_s));
    // Pictures with and without a caption, and a video.
    send(colleague, attachmentContent(upload(colleagueEmail, u"Горы.jpg"_s, u"image/jpeg"_s,
                                             drawn({1600, 1000}, 30)),
                                      "image", {}, u"Вид с перевала на рассвете"_s));
    send(me,
         attachmentContent(
             upload(demoEmail, u"Маяк.jpg"_s, u"image/jpeg"_s, drawn({900, 1200}, 190)), "image"));
    // Albums of three and six pictures, and a picture with a PDF.
    for (int i = 0; i < 3; ++i)
        send(colleague, attachmentContent(upload(colleagueEmail, u"Поход %1.jpg"_s.arg(i + 1),
                                                 u"image/jpeg"_s, drawn({1200, 900}, 90 + 40 * i)),
                                          "image", "album-three",
                                          i == 0 ? u"Три кадра из похода"_s : QString()));
    // The hue falls from 300 to 150, inside the range that drawn() accepts.
    for (int i = 0; i < 6; ++i)
        send(me, attachmentContent(upload(demoEmail, u"Офис %1.jpg"_s.arg(i + 1), u"image/jpeg"_s,
                                          drawn({1000, 1000}, 300 - 30 * i)),
                                   "image", "album-six"));
    // This picture and the PDF after it differ in type but share a group id, which makes the mixed
    // album.
    send(colleague, attachmentContent(upload(colleagueEmail, u"Схема.png"_s, u"image/png"_s,
                                             drawn({800, 600}, 140, "PNG")),
                                      "image", "album-mixed"));
    send(colleague, attachmentContent(upload(colleagueEmail, u"Смета.pdf"_s, u"application/pdf"_s,
                                             QByteArray("%PDF-1.4\n%%EOF\n")),
                                      "file", "album-mixed"));
    send(me, attachmentContent(upload(demoEmail, u"Договор.pdf"_s, u"application/pdf"_s,
                                      QByteArray("%PDF-1.4\n%%EOF\n")),
                               "file"));

    // A GIF and a link preview whose images this backend serves.
    const std::string base = toStd(backend.baseUrl().toString(QUrl::StripTrailingSlash));
    send(colleague, Json{{"type", "gif"},
                         {"version", 1},
                         {"data",
                          {{"assetId", "demo-wave"},
                           {"mediaUrl", base + "/demo-media/wave.gif"},
                           {"width", 160},
                           {"height", 90},
                           {"alt", "Точка бежит по волне"},
                           {"attribution", {{"label", "KLIPY"}}}}},
                         {"fallback", "GIF"}});
    const QString page = messages.pageUrl(demoPageName).toString();
    // The preview's range is counted in QString units, not UTF-8 bytes: the address starts at 15,
    // after the introduction, and runs to the end of the text. Words added after the address would
    // need a different "end".
    const QString linked = u"Наша страница: "_s + page;
    messages.post(
        chat, colleague, linked, std::nullopt,
        Json{{"version", 1},
             {"linkPreview",
              {{"url", toStd(page)},
               {"start", u"Наша страница: "_s.size()},
               {"end", linked.size()},
               {"siteName", "Velmorix"},
               {"title", "Velmorix — командный мессенджер"},
               {"description", "Демо-страница локального бэкенда."},
               {"image",
                {{"url", base + "/demo-media/preview.png"}, {"width", 1200}, {"height", 630}}}}}});

    const Json snippet = {{"title", "Сборка релиза"},
                          {"language", "bash"},
                          {"source",
                           "cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release\n"
                           "cmake --build build/release --target Velmorix velmorix-devbackend\n"
                           "ctest --test-dir build/release --output-on-failure -j 3"}};
    send(me, Json{{"type", "snippet"},
                  {"version", 1},
                  {"data", snippet},
                  {"fallback", "Сборка релиза"}});
    QString report;
    for (int i = 1; i <= 16; ++i)
        report +=
            u"%1. Пункт отчёта о выпуске: проверено, задокументировано, согласовано.\n"_s.arg(i);
    // Trimming removes the line break that the loop leaves after the last of the sixteen items.
    send(colleague, textContent(report.trimmed()));
    // 👍 has an animation, 🦔 has none.
    send(colleague, textContent(u"👍"_s));
    send(me, textContent(u"🦔"_s));
    send(me, textContent(u"🎉🎉🎉"_s));
    // The reply target is written out by hand, so no message with that id has to exist. This one
    // brings a snapshot marked as a tombstone, whereas the next gives nothing but an id.
    send(colleague, textContent(u"Уже неактуально"_s),
         Json{{"messageId", "deleted-demo"},
              {"snapshot", {{"senderName", "Демо"}, {"contentType", "tombstone"}}}});
    send(me, textContent(u"Ответ на сообщение, которого нет"_s),
         Json{{"messageId", "unknown-demo"}});
    const Json summary = {{"event", "recording_summary_ready"},
                          {"summaryVersion", 1},
                          {"gazeboId", "6f1d2c3b-4a5e-4f60-8172-93a4b5c6d7e8"},
                          {"sessionId", "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"}};
    // Posted directly rather than through `send`, with no sender, since the notice comes from the
    // system and not from a member.
    messages.postContent(chat, QString(),
                         Json{{"type", "system"},
                              {"version", 1},
                              {"data", summary},
                              {"fallback", "Итоги звонка готовы"}});
    return true;
}

} // namespace velmorix::demo
