/*
 * Wires a fake uploads service, an HTTP client and the uploads API to one loopback backend, and
 * lets tests create files to upload and count the requests that arrived. Members are built in
 * declaration order and destroyed in reverse, so the folder, clock and backend must stay ahead of
 * the members that use them.
 */
#pragma once

#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_uploads_backend.h"
#include "features/attachments/data/uploads_api.h"
#include "features/attachments/domain/pending_upload.h"
#include "support/manual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace velmorix::test {

// The uploads backend on loopback, with the session "tok" of account "u1",
// and the client's interface to it.
struct UploadsRig {
    QTemporaryDir dir;
    ManualClock clock;
    FakeBackend backend;
    FakeUploadsBackend uploads;
    WorkspaceScopedClient client;
    UploadsApi api;

    UploadsRig()
        : uploads(
              backend,
              [](const RecordedRequest &r) -> std::optional<QString> {
                  // Only this exact header maps to an account; a missing or different one yields
                  // no user.
                  if (r.header("Authorization") == std::optional<QByteArray>("Bearer tok"))
                      return QStringLiteral("u1");
                  return std::nullopt;
              },
              dir.filePath(QStringLiteral("storage")), clock.clock())
        , client(backend.baseUrl(), [] { return QStringLiteral("w1"); })
        , api(backend.baseUrl(), &client, clock.clock()) {
        uploads.setScanPolls(0);
    }

    PickedFile file(const QString &name, const QByteArray &bytes,
                    const QString &mime = QStringLiteral("application/pdf")) {
        const QString path = dir.filePath(name);
        QFile out(path);
        // A short write counts as failure too. The file is closed when out goes out of scope,
        // before the caller can read it.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write the fixture");
        return PickedFile{name, bytes.size(), mime, path, {}, {}};
    }

    int requestsTo(const QByteArray &method, const QString &prefix) const {
        int count = 0;
        // The method must match exactly but the path only by prefix, so /v1/attachments/a also
        // counts /v1/attachments/a/download.
        for (const auto &request : backend.requests())
            count += request.method == method && request.path.startsWith(prefix) ? 1 : 0;
        return count;
    }
};

} // namespace velmorix::test
