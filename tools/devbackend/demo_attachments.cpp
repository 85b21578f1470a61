/*
 * Makes a photo, a floor plan, a short video and a PDF in memory and sends them into the demo
 * conversations. seedDemoAttachments finds the two accounts, their direct chat and the team group,
 * then hands each set of bytes to send, which uploads them and posts the result as a message. The
 * accounts and chats must already exist in the backends. It does not look for attachments from an
 * earlier run, so the caller decides when to seed.
 */
#include "demo_attachments.h"

#include "demo_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_uploads_backend.h"
#include "fakes/mjpeg_avi.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

// The buffer writes straight into `bytes`, which therefore has to outlive it; declaring it first
// ensures that. The 85 sets the quality of a JPG, while a PNG stays lossless whatever the number.
QByteArray encoded(const QImage &picture, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format, 85);
    return bytes;
}

// A sunset over water: a sky gradient, a sun and a few waves.
QByteArray sunset() {
    // A new QImage holds undefined pixels. No fill is needed here because the sky (620 rows) and
    // the sea (380 rows) together cover the full height of 1000.
    QImage picture(1600, 1000, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 620);
    sky.setColorAt(0, QColor(0x3b, 0x2a, 0x6e));
    sky.setColorAt(1, QColor(0xf2, 0x8c, 0x48));
    painter.fillRect(0, 0, 1600, 620, sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xd2, 0x7a));
    // The sun spans y 480 to 720, past the horizon at 620. The sea is painted afterwards and hides
    // its lowest 100 rows, so the sun seems to sink; painting the sea first would leave it lying
    // on the water.
    painter.drawEllipse(QPointF(1050, 600), 120, 120);
    QLinearGradient sea(0, 620, 0, 1000);
    sea.setColorAt(0, QColor(0x2c, 0x4f, 0x7c));
    sea.setColorAt(1, QColor(0x12, 0x22, 0x3d));
    painter.fillRect(0, 620, 1600, 380, sea);
    painter.setPen(QPen(QColor(255, 220, 160, 120), 4));
    // The waves widen towards the viewer and stay centred under the sun at x 1050: row 0 runs from
    // 900 to 1200, row 7 from 690 to 1410.
    for (int row = 0; row < 8; ++row)
        painter.drawLine(900 - row * 30, 650 + row * 40, 1200 + row * 30, 650 + row * 40);
    painter.end();
    return encoded(picture, "JPG");
}

// An office plan: rooms as outlined rectangles on paper.
QByteArray plan() {
    QImage picture(900, 1200, QImage::Format_RGB32);
    // The drawing leaves most of the sheet untouched, so the background has to be filled first.
    picture.fill(QColor(0xf7, 0xf4, 0xec));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x2d, 0x3e, 0x50), 6));
    // No brush is set yet, so this rectangle is an outline and the paper shows through. The shapes
    // drawn after setBrush are filled.
    painter.drawRect(60, 60, 780, 1080);
    painter.setPen(QPen(QColor(0x2d, 0x3e, 0x50), 3));
    painter.drawLine(60, 480, 840, 480);
    painter.drawLine(450, 60, 450, 480);
    painter.drawLine(450, 780, 840, 780);
    painter.setBrush(QColor(0x9c, 0xc9, 0xe8));
    painter.drawRect(520, 860, 240, 200);
    painter.setBrush(QColor(0xe8, 0xb4, 0x9c));
    // This is the middle of the upper left room, which spans x 60 to 450 and y 60 to 480.
    painter.drawEllipse(QPointF(255, 270), 110, 110);
    painter.end();
    return encoded(picture, "PNG");
}

// A one-page PDF with a heading, offsets computed as it is written.
QByteArray report() {
    const QByteArray stream = "BT /F1 24 Tf 72 720 Td (Quarterly report) Tj ET\n"
                              "BT /F1 12 Tf 72 690 Td (Velmorix demo document.) Tj ET\n";
    // Position in this list decides the object number: entry 0 becomes object 1. References such
    // as "2 0 R" are written by hand, so reordering or inserting entries means renumbering them.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset must be taken before the object is appended, because it marks where "N 0 obj"
        // begins. The first is 9, the length of the header line.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table counts one entry more than there are objects, for the free entry 0 that opens it:
    // five objects give 6.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Entries have a fixed width of 20 bytes, hence the zero padding to ten digits and the space
    // before the line break. Offset 9 becomes "0000000009 00000 n ".
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Uploads `bytes` as `email` and sends it to the chat as `userId`.
bool send(test::FakeUploadsBackend &uploads, test::FakeMessagesBackend &messages,
          const QString &chatId, const QString &email, const QString &userId, const QString &type,
          const QString &name, const QString &mimeType, const QByteArray &bytes) {
    // `email` picks the account that owns the upload and `userId` the sender of the message, so
    // callers pass both from the same account.
    const QString id = uploads.addFile(email, name, mimeType, bytes);
    const std::optional<Json> file = uploads.attachmentFor(email, id);
    if (!file)
        return false;
    messages.postAttachment(chatId, userId, type, *file);
    return true;
}

} // namespace

bool seedDemoAttachments(test::FakeAuthBackend &auth, const test::FakeChatsBackend &chats,
                         test::FakeMessagesBackend &messages, test::FakeUploadsBackend &uploads) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return false;
    const QString demo = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    const auto direct = chats.directChatOf(workspaceId, demo, colleague);
    QString team;
    // The group is found by its title, so it has to match the one given when the demo chats are
    // created.
    for (const auto &chat : chats.chatsIn(workspaceId))
        if (chat.title == u"Команда")
            team = chat.id;
    if (!direct || team.isEmpty())
        return false;
    bool added = send(uploads, messages, *direct, colleagueEmail, colleague, u"image"_s,
                      u"Закат над заливом.jpg"_s, u"image/jpeg"_s, sunset());
    // The call stands to the left of `||` on purpose: with `added` first, one successful send
    // would short-circuit the rest and they would never be sent.
    added = send(uploads, messages, *direct, colleagueEmail, colleague, u"video"_s,
                 u"Прогулка по набережной.avi"_s, u"video/x-msvideo"_s,
                 test::mjpegAvi(320, 240, 30, 10, QColor(0x2c, 0x7d, 0xa0))) ||
            added;
    added = send(uploads, messages, team, demoEmail, demo, u"image"_s, u"Схема офиса.png"_s,
                 u"image/png"_s, plan()) ||
            added;
    added = send(uploads, messages, team, colleagueEmail, colleague, u"file"_s,
                 u"Отчёт за квартал.pdf"_s, u"application/pdf"_s, report()) ||
            added;
    return added;
}

} // namespace velmorix::demo
