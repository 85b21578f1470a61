#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix {

// Bytes that exist only in memory (a pasted picture, a photograph) become a
// file in a private stash folder, so that every later step reads a file. The
// stash is the only place from which the application deletes anything.
class PickedBytes final {
public:
    static constexpr const char *stashFolderName = "velmorix_pasted";

    // `cacheRoot`: the per-user cache folder in which the stash is made.
    explicit PickedBytes(QString cacheRoot);

    // The process's stash, in the user's cache folder.
    [[nodiscard]] static PickedBytes &shared();

    // The path of a new file (its name: microseconds, "-" and `name`) holding
    // the bytes, flushed to disk; none when anything fails.
    [[nodiscard]] std::optional<QString> stash(const QByteArray &bytes, const QString &name);

    // Deletes `locator` when it is a regular file directly inside the stash
    // (by canonical path, never through a link); anything else stays. A stash
    // left by an earlier run counts.
    void release(const QString &locator);

    // Size and base name of an existing regular file.
    struct Description {
        std::int64_t size = 0;
        QString name;
    };
    [[nodiscard]] static std::optional<Description> describe(const QString &path);

    // Makes `path` a folder that only its owner can enter: created 0700
    // with its parents, refused when it is a link or belongs to someone else.
    // The canonical path, or none.
    [[nodiscard]] static std::optional<QString> privateFolder(const QString &path);

    // The stash folder once it has been made in this process.
    [[nodiscard]] std::optional<QString> folder() const { return m_folder; }

private:
    QString m_root;
    std::optional<QString> m_folder;
};

} // namespace velmorix
