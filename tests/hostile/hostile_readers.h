#pragma once

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

namespace velmorix::test {

// Valid documents of every kind the app reads from outside, in the shapes
// the feature tests use: answers, frames, stored entries, cached rows.
[[nodiscard]] std::vector<QByteArray> validDocuments();

// One reader of outside data. `read` answers "ok" or the name of the failure
// it met; anything but "ok" and the names in `documented` is a fault.
struct Reader {
    const char *name;
    QString (*read)(const QByteArray &);
    std::span<const char *const> documented;
};

[[nodiscard]] std::span<const Reader> everyReader();

} // namespace velmorix::test
