#pragma once

#include <QString>

#include <cstdint>

namespace velmorix {

// The owner of a set of operations. Of each subject and workspace, only the
// latest partition's work may change; the rest is fenced.
struct OutboxPartition {
    QString accountSubject;
    QString workspaceId;
    std::int64_t generation = 0;

    friend bool operator==(const OutboxPartition &, const OutboxPartition &) = default;
};

} // namespace velmorix
