/*
 * Loads who received and read one message, and keeps that summary fresh while the sheet is open.
 * start() listens to the timeline and runs the first load; later receipt changes arm a single-shot
 * timer that loads again. Each load takes a generation number, and a result is dropped when a
 * newer load has begun or the state was disposed. The section and value getters derive their texts
 * from the last summary stored.
 */
#include "receipt_sheet_state.h"

#include "core/async.h"
#include "features/messages/data/messages_api_exception.h"
#include "features/messages/data/timeline_store.h"
#include "features/users/data/user_directory_store.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmorix {

std::vector<ReceiptSection>
receiptSections(const std::vector<ReceiptDetail> &details,
                const std::function<std::optional<QString>(const QString &)> &nameOf) {
    std::vector<ReceiptPerson> read;
    std::vector<ReceiptPerson> received;
    std::vector<ReceiptPerson> unseen;
    for (const auto &detail : details) {
        // An absent lookup function and a lookup without an answer both end in the generic
        // "Участник".
        const QString name =
            (nameOf ? nameOf(detail.userId) : std::nullopt).value_or(u"Участник"_s);
        if (detail.read)
            read.push_back({name, u"Прочитано"_s, true});
        else if (detail.delivered)
            received.push_back({name, u"Доставлено"_s, false});
        else
            unseen.push_back({name, u"Отправлено"_s, false});
    }
    std::vector<ReceiptSection> sections;
    const auto add = [&sections](const QString &label, std::vector<ReceiptPerson> people) {
        // The title is built before the vector is moved, as braced initialisers are evaluated left
        // to right; the count in "Прочитали — 3" relies on that.
        if (!people.empty())
            sections.push_back(
                {label + u" — "_s + QString::number(people.size()), std::move(people)});
    };
    add(u"Прочитали"_s, std::move(read));
    add(u"Получили"_s, std::move(received));
    add(u"Ещё не видели"_s, std::move(unseen));
    return sections;
}

ReceiptSheetState::ReceiptSheetState(QObject *parent)
    : QObject(parent) {
    m_reload.setSingleShot(true);
    m_reload.setInterval(reloadDelay);
    connect(&m_reload, &QTimer::timeout, this,
            [this] { fireAndForget(load(), u"receipt sheet"_s); });
}

ReceiptSheetState::~ReceiptSheetState() {
    dispose();
}

// The timer uses this object as its context, so start() is not called if the object is gone by
// then.
void ReceiptSheetState::componentComplete() {
    // After the first frame, as a sheet that has just opened.
    QTimer::singleShot(0, this, &ReceiptSheetState::start);
}

void ReceiptSheetState::start() {
    if (m_started || m_disposed)
        return;
    // Set before the timeline check, so a later call returns at once: the timeline has to be
    // assigned before the first start().
    m_started = true;
    if (!m_timeline) {
        m_loading = false;
        m_error = QString::fromUtf16(fallbackError);
        Q_EMIT changed();
        return;
    }
    m_revision = m_timeline->receiptsRevision();
    // Receipts as they stand at opening count as covered by the first load, so unrelated timeline
    // changes do not arm a reload.
    m_loadedRevision = m_revision;
    m_connection =
        connect(m_timeline, &TimelineStore::changed, this, &ReceiptSheetState::onTimeline);
    fireAndForget(load(), u"receipt sheet"_s);
}

// Can be called early and again from the destructor. A load still waiting is not cancelled; it
// sees m_disposed when it resumes and leaves without touching the state.
void ReceiptSheetState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_reload.stop();
    disconnect(m_connection);
}

void ReceiptSheetState::onTimeline() {
    if (m_disposed || !m_timeline || m_timeline->receiptsRevision() == m_loadedRevision)
        return;
    // Starting a running timer restarts it, so bursts merge into one load: with the default delay,
    // changes at 0 and 500 ms load at 1200 ms.
    m_reload.start();
}

QCoro::Task<void> ReceiptSheetState::load() {
    if (m_disposed || !m_timeline)
        co_return;
    const QPointer<ReceiptSheetState> self(this);
    const int generation = ++m_generation;
    // Read before the wait, so receipts that move during the request still differ from
    // m_loadedRevision and lead to another load.
    const std::int64_t revision = m_timeline->receiptsRevision();
    // The old summary is left in place, so its figures stay available during a reload and after a
    // failed one.
    m_loading = true;
    m_error.clear();
    Q_EMIT changed();
    QString failure;
    try {
        const QString id = m_messageId;
        ReceiptSummary summary = co_await m_timeline->receiptSummaryFor(id);
        // `self` is tested first because the other two are members and the object may have been
        // destroyed during the wait. If load 2 starts while load 1 waits, load 1 finds 1 != 2 and
        // its answer is dropped.
        if (!self || m_disposed || generation != m_generation)
            co_return;
        m_summary = std::move(summary);
        m_loadedRevision = revision;
        m_loading = false;
        Q_EMIT changed();
        co_return;
    } catch (const MessagesApiException &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        // The sheet must not spin for ever on a failure nobody expected.
        qWarning("[messages] receipts failed: %s", error.what());
    }
    // The same test for the failure path, so an outdated load cannot put its error over a newer
    // result. m_loadedRevision stays as it was, which lets the next timeline change retry a failed
    // reload.
    if (!self || m_disposed || generation != m_generation)
        co_return;
    m_error = failure.isEmpty() ? QString::fromUtf16(fallbackError) : failure;
    m_loading = false;
    Q_EMIT changed();
}

QString ReceiptSheetState::deliveredValue() const {
    if (!m_summary)
        return {};
    return QString::number(m_summary->deliveredCount) + u" из "_s +
           QString::number(m_summary->eligibleCount);
}

QString ReceiptSheetState::readValue() const {
    if (!m_summary)
        return {};
    return QString::number(m_summary->readCount) + u" из "_s +
           QString::number(m_summary->eligibleCount);
}

// Empty when the summary carries no per-person details, as well as before the first summary. Names
// are looked up on each call; once the directory is gone, everyone becomes "Участник".
std::vector<ReceiptSection> ReceiptSheetState::sections() const {
    if (!m_summary || !m_summary->details)
        return {};
    const QPointer<UserDirectoryStore> directory = m_directory;
    return receiptSections(*m_summary->details,
                           [directory](const QString &id) -> std::optional<QString> {
                               if (!directory)
                                   return std::nullopt;
                               if (auto user = directory->user(id))
                                   return user->title();
                               return std::nullopt;
                           });
}

QVariantList ReceiptSheetState::sectionsVariant() const {
    QVariantList list;
    for (const auto &section : sections()) {
        QVariantList people;
        for (const auto &person : section.people)
            people.append(QVariantMap{
                {u"name"_s, person.name}, {u"status"_s, person.status}, {u"read"_s, person.read}});
        list.append(QVariantMap{{u"title"_s, section.title}, {u"people"_s, people}});
    }
    return list;
}

} // namespace velmorix
