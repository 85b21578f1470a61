/*
 * Builds an AVI file in memory from nested RIFF chunks. The pictures are drawn and JPEG-encoded
 * first, because the headers need the size of the largest one; then come the header list, the
 * picture data and an index, each wrapped with its length. All numbers are little-endian, as RIFF
 * requires.
 */
#include "mjpeg_avi.h"

#include <QBuffer>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QtEndian>

namespace velmorix::test {

namespace {

void u32(QByteArray &out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void u16(QByteArray &out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

// The length field counts only the data, not the padding byte that keeps the next chunk on an even
// offset: 5 bytes of data make 4 + 4 + 5 + 1 = 14.
QByteArray chunk(const char *id, const QByteArray &data) {
    QByteArray out(id, 4);
    u32(out, quint32(data.size()));
    out.append(data);
    if (data.size() % 2)
        out.append('\0');
    return out;
}

QByteArray list(const char *type, const QByteArray &data) {
    return chunk("LIST", QByteArray(type, 4) + data);
}

QByteArray frame(int width, int height, int index, int frames, QColor colour) {
    QImage picture(width, height, QImage::Format_RGB32);
    // With 10 frames the factor runs from 100 (unchanged) to 154, and at width 160 the bar moves
    // 16 pixels a frame.
    picture.fill(colour.darker(100 + 60 * index / std::max(frames, 1)));
    QPainter painter(&picture);
    painter.fillRect(width * index / std::max(frames, 1), 0, width / 8, height, Qt::white);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 80);
    return jpeg;
}

} // namespace

QByteArray mjpegAvi(int width, int height, int frames, int fps, QColor colour) {
    QList<QByteArray> jpegs;
    quint32 largest = 0;
    for (int i = 0; i < frames; ++i) {
        jpegs << frame(width, height, i, frames, colour);
        largest = std::max(largest, quint32(jpegs.last().size()));
    }

    QByteArray avih;
    // Microseconds per frame, 200000 at 5 fps; `fps` must not be zero.
    u32(avih, quint32(1'000'000 / fps));
    u32(avih, largest * quint32(fps));
    u32(avih, 0);
    u32(avih, 0x10); // has an index
    u32(avih, quint32(frames));
    u32(avih, 0);
    u32(avih, 1);
    u32(avih, largest);
    u32(avih, quint32(width));
    u32(avih, quint32(height));
    for (int i = 0; i < 4; ++i)
        u32(avih, 0);

    QByteArray strh("vidsMJPG", 8);
    u32(strh, 0);
    u16(strh, 0);
    u16(strh, 0);
    u32(strh, 0);
    // Scale 1 and rate `fps` give the frame rate as rate / scale; 10 frames at 5 fps last 2
    // seconds.
    u32(strh, 1);
    u32(strh, quint32(fps));
    u32(strh, 0);
    u32(strh, quint32(frames));
    u32(strh, largest);
    u32(strh, 0xFFFFFFFF);
    u32(strh, 0);
    u16(strh, 0);
    u16(strh, 0);
    u16(strh, quint16(width));
    u16(strh, quint16(height));

    QByteArray strf;
    u32(strf, 40);
    u32(strf, quint32(width));
    u32(strf, quint32(height));
    u16(strf, 1);
    u16(strf, 24);
    strf.append("MJPG", 4);
    u32(strf, quint32(width * height * 3));
    for (int i = 0; i < 4; ++i)
        u32(strf, 0);

    const QByteArray hdrl =
        list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));

    QByteArray movi("movi", 4);
    QByteArray index;
    for (const QByteArray &jpeg : std::as_const(jpegs)) {
        index.append("00dc", 4);
        u32(index, 0x10); // a key frame
        // Index offsets count from the "movi" letters, so the first is 4. The offset must be taken
        // before the picture is appended; after a 5-byte picture the next one is 18.
        u32(index, quint32(movi.size()));
        u32(index, quint32(jpeg.size()));
        movi.append(chunk("00dc", jpeg));
    }
    // `movi` already begins with its list type, so it goes through chunk(); list() would need the
    // type apart.
    const QByteArray body =
        QByteArray("AVI ", 4) + hdrl + chunk("LIST", movi) + chunk("idx1", index);
    return chunk("RIFF", body);
}

} // namespace velmorix::test
