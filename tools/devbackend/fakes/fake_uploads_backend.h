#pragma once

#include "fakes/fake_backend.h"

#include "core/instant.h"
#include "core/json.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix::test {

// Uploads, storage and downloads with real behaviour: grants signed for one
// upload, a storage route that writes the PUT into an owner-only folder, a
// completion that simulates the scan (pending for the first polls, then
// ready; names containing "eicar" fail it), scaled previews of pictures,
// playable renditions of known video types, and downloads that answer with a
// redirect to a signed storage URL streaming the file.
class FakeUploadsBackend final {
public:
    // The account a request acts for (from its bearer token), or none.
    using Authorizer = std::function<std::optional<QString>(const RecordedRequest &)>;

    FakeUploadsBackend(FakeBackend &backend, Authorizer authorize, QString folder,
                       Clock clock = systemClock());

    // Completion answers the scan as pending this many times per upload.
    void setScanPolls(int polls) { m_scanPolls = polls; }
    // The next `count` storage PUTs answer `status`; the bytes are kept only
    // with `afterStoring` (an answer lost after the write).
    void failNextPuts(int status, int count = 1, bool afterStoring = false);
    // Storage PUTs are accepted but never answered while this is set.
    void setHoldPuts(bool hold) { m_holdPuts = hold; }

    [[nodiscard]] bool hasUpload(const QString &id) const { return m_uploads.contains(id); }
    [[nodiscard]] bool isStored(const QString &id) const;
    [[nodiscard]] QByteArray storedBytes(const QString &id) const;
    // Completion and recovery answers given for the upload.
    [[nodiscard]] int completions(const QString &id) const;
    [[nodiscard]] QString folder() const { return m_folder; }
    // A ready attachment of `bytes` owned by `account`, as if uploaded.
    QString addFile(const QString &account, const QString &fileName, const QString &contentType,
                    const QByteArray &bytes);

    // The attachment object of a completed upload that `account` owns, as a
    // message carries it; none for any other id.
    [[nodiscard]] std::optional<Json> attachmentFor(const QString &account,
                                                    const QString &id) const;

    [[nodiscard]] Json snapshot() const;
    // Throws FormatException on a malformed snapshot, leaving the state as it was.
    void restore(const Json &snapshot);

    static constexpr std::int64_t maxBytes = 100'000'000;

private:
    struct Upload {
        QString id;
        QString owner;
        QString fileName;
        QString contentType;
        std::int64_t size = 0;
        QString purpose;
        bool stored = false;
        bool completed = false;
        int polls = 0;
        bool scanned = false;
        std::optional<std::int64_t> width;
        std::optional<std::int64_t> height;
        bool hasPreview = false;
        bool previewFailed = false;
    };

    void installRoutes();
    FakeResponse create(const RecordedRequest &request);
    FakeResponse store(const RecordedRequest &request);
    FakeResponse complete(const RecordedRequest &request);
    FakeResponse redirect(const RecordedRequest &request, const QString &kind);
    FakeResponse serve(const RecordedRequest &request);
    Json attachmentOf(const Upload &upload) const;
    void poll(Upload &upload);
    void process(Upload &upload);
    QString pathOf(const QString &id, const QString &kind) const;
    QString signedUrl(const QString &id, const QString &kind, Instant expires) const;
    bool verify(const RecordedRequest &request, const QString &id, const QString &kind) const;

    FakeBackend &m_backend;
    Authorizer m_authorize;
    QString m_folder;
    Clock m_clock;
    QByteArray m_secret;
    QHash<QString, Upload> m_uploads;
    int m_scanPolls = 1;
    int m_failingPuts = 0;
    int m_failStatus = 500;
    bool m_failAfterStoring = false;
    bool m_holdPuts = false;
};

} // namespace velmorix::test
