/*
 * Finds the animation for an emoji, unpacks it into a cache folder and decides when it plays.
 * Setting the emoji turns its text into a catalogue name and then into the file URL kept as the
 * source. The view reports geometry, loading and taps, and is answered with signals to play from
 * the start or to rest at the end. Autoplay needs both the first sight and a loaded animation,
 * which may come in either order; a pending flag carries the wish from one to the other.
 */
#include "live_emoji.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <zlib.h>

namespace velmorix {

namespace {

// The catalogue and animations live in the module's resources.
const QString assetRoot = QStringLiteral(":/Velmorix/Messages/assets/emoji/");
constexpr qsizetype maxAnimationBytes = 4 * 1024 * 1024;

// Code points are written without padding: U+2764 U+FE0F becomes "2764_fe0f".
QString codeOf(const QList<uint> &points) {
    QStringList parts;
    for (uint point : points)
        parts << QString::number(quint32(point), 16);
    return parts.join(u'_');
}

QString toneWord(uint modifier) {
    switch (modifier) {
    case 0x1F3FB:
        return QStringLiteral("Light");
    case 0x1F3FC:
        return QStringLiteral("MediumLight");
    case 0x1F3FD:
        return QStringLiteral("Medium");
    case 0x1F3FE:
        return QStringLiteral("MediumDark");
    // Callers pass only values that isTone accepted, so 0x1F3FF is the one left for this branch.
    default:
        return QStringLiteral("Dark");
    }
}

bool isTone(uint point) {
    return point >= 0x1F3FB && point <= 0x1F3FF;
}

} // namespace

EmojiCatalogue emojiCatalogueFrom(const QByteArray &json) {
    EmojiCatalogue catalogue;
    // Text that is not valid JSON gives an empty object, and so an empty catalogue.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QJsonObject entry = it->toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        // Names become file names: letters and digits only.
        static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9]{1,64}$"));
        if (!safe.match(name).hasMatch())
            continue;
        catalogue.insert(it.key(), {name, entry.value(QStringLiteral("tones")).toBool()});
    }
    return catalogue;
}

const EmojiCatalogue &emojiCatalogue() {
    // Built on the first call and kept for the whole run, even when the file could not be opened
    // and the catalogue is empty.
    static const EmojiCatalogue catalogue = [] {
        QFile file(assetRoot + QStringLiteral("catalogue.json"));
        return file.open(QIODevice::ReadOnly) ? emojiCatalogueFrom(file.readAll())
                                              : EmojiCatalogue{};
    }();
    return catalogue;
}

std::optional<QString> emojiAnimationAsset(const QString &text, const EmojiCatalogue &catalogue) {
    QList<uint> points = text.trimmed().toUcs4();
    if (points.isEmpty())
        return std::nullopt;
    const auto tone = std::find_if(points.begin(), points.end(), isTone);
    if (tone == points.end()) {
        const auto entry = catalogue.constFind(codeOf(points));
        return entry == catalogue.constEnd() ? std::nullopt : std::optional(entry->name);
    }
    // Copied out first, because the erase invalidates the iterator.
    const uint modifier = *tone;
    points.erase(tone);
    auto entry = catalogue.constFind(codeOf(points));
    if (entry == catalogue.constEnd()) {
        // A tone may stand where the emoji otherwise has U+FE0F. For U+270C U+1F3FB the key "270c"
        // is tried first, then "270c_fe0f"; an entry that takes tones then gives its name followed
        // by "Light".
        points.append(0xFE0F);
        entry = catalogue.constFind(codeOf(points));
    }
    if (entry == catalogue.constEnd() || !entry->tones)
        return std::nullopt;
    return entry->name + toneWord(modifier);
}

std::optional<QByteArray> gunzip(const QByteArray &bytes, qsizetype limit) {
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    // zlib declares its input pointer non-const, though inflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    QByteArray out;
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        // Checked after each 16 KB piece, so the output passes the limit by one buffer at most
        // before unpacking stops.
        if (out.size() > limit) {
            status = Z_DATA_ERROR;
            break;
        }
        // Room left in the buffer with no input left means that inflate is waiting for more bytes.
        // A full buffer proves nothing, as more output may be pending, so the loop then goes on.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_DATA_ERROR; // the stream ended early
            break;
        }
    }
    // Every way out of the loop passes here, so zlib's state is freed on failure too.
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

QUrl emojiAnimationFile(const QString &name, const QString &cacheFolder) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9]{1,64}$"));
    if (!safe.match(name).hasMatch() || cacheFolder.isEmpty())
        return {};
    QFile packed(assetRoot + name + QStringLiteral(".json.gz"));
    if (!packed.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = packed.readAll();
    // Named by content, so that an updated animation is unpacked afresh.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
    // Twelve hex digits are the first 6 bytes of the hash, giving names of the form
    // "Wave-0123456789ab.json".
    const QString target =
        QDir(cacheFolder).filePath(name + u'-' + digest + QStringLiteral(".json"));
    // An existing file is taken as complete: QSaveFile puts it in place only on commit, so a
    // failed write leaves no target and the next call tries again.
    if (!QFile::exists(target)) {
        const std::optional<QByteArray> json = gunzip(bytes, maxAnimationBytes);
        if (!json || !QDir().mkpath(cacheFolder))
            return {};
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(*json) != json->size() || !out.commit())
            return {};
    }
    return QUrl::fromLocalFile(target);
}

LiveEmojiState::LiveEmojiState(QObject *parent)
    : QObject(parent)
    , m_cacheFolder(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                        .filePath(QStringLiteral("emoji"))) {
}

void LiveEmojiState::setCacheFolder(const QString &folder) {
    // Takes effect from the next change of emoji; the current source is not unpacked again.
    m_cacheFolder = folder;
}

void LiveEmojiState::setEmoji(const QString &emoji) {
    if (m_emoji == emoji)
        return;
    m_emoji = emoji;
    // A new emoji drops a waiting autoplay and has to load afresh. The first-sight flag is kept,
    // so one object autoplays at most once.
    m_autoplayPending = false;
    m_loaded = false;
    const std::optional<QString> name = emojiAnimationAsset(emoji, emojiCatalogue());
    m_source = name ? emojiAnimationFile(*name, m_cacheFolder) : QUrl();
    // Two signals, because the source is announced by the first and `animated` by the second. All
    // fields are set before either goes out.
    Q_EMIT emojiChanged();
    Q_EMIT changed();
}

void LiveEmojiState::setReducedMotion(bool reduced) {
    if (m_reducedMotion == reduced)
        return;
    m_reducedMotion = reduced;
    Q_EMIT changed();
}

void LiveEmojiState::setFreshArrival(const QJSValue &callback) {
    m_freshArrival = callback;
    Q_EMIT changed();
}

bool LiveEmojiState::askFreshArrival() {
    if (freshArrivalForTests)
        return freshArrivalForTests();
    if (!m_freshArrival.isCallable())
        return false;
    return m_freshArrival.call().toBool();
}

void LiveEmojiState::geometryChanged(bool visible, bool running) {
    // An animation that scrolls out of view is sent to its last frame instead of running on
    // unseen.
    if (running && !visible) {
        Q_EMIT restAtEnd();
        return;
    }
    // Without an animation the first sight is not used up, so the message's fresh mark is not
    // asked for either.
    if (m_firstSightHandled || m_source.isEmpty() || !visible)
        return;
    m_firstSightHandled = true;
    // Asking consumes the message's fresh mark, so only the first sight can
    // autoplay.
    const bool fresh = askFreshArrival();
    // Tested only after the question, so the mark is spent under reduced motion as well, and
    // turning motion back on does not play an old arrival.
    if (m_reducedMotion)
        return;
    m_autoplayPending = fresh;
    // If the animation has not loaded yet, this call changes nothing and the pending flag waits
    // for loaded().
    if (fresh)
        tryAutoplay(visible);
}

void LiveEmojiState::loaded(bool visible, bool running) {
    m_loaded = true;
    // Three cases: a waiting autoplay is settled now, an idle animation goes to its last frame,
    // and one already running is left alone.
    if (m_autoplayPending)
        tryAutoplay(visible);
    else if (!running)
        Q_EMIT restAtEnd();
}

void LiveEmojiState::tryAutoplay(bool visible) {
    if (!m_autoplayPending || !m_loaded)
        return;
    // Cleared before the signals, so one arrival plays once. If the emoji has left the view by the
    // time it loads, the autoplay is spent and it just rests.
    m_autoplayPending = false;
    if (visible)
        Q_EMIT playFromStart();
    else
        Q_EMIT restAtEnd();
}

void LiveEmojiState::tapped() {
    // A tap while the animation is running is accepted too and starts it over.
    if (!m_source.isEmpty() && !m_reducedMotion && m_loaded)
        Q_EMIT playFromStart();
}

} // namespace velmorix
