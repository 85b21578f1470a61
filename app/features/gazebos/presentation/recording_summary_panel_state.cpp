/*
 * Fetches the summary of one recorded session and turns its JSON into titled sections or a single
 * status line. Setting the store, the gazebo or the session leads to `subscribe`, and from there
 * to `load`; store updates and the repeat timer call `load` too. Each load takes a new generation
 * number, and `run` throws its answer away if that number is no longer current. After `dispose`
 * the object stays idle for good.
 */
#include "recording_summary_panel_state.h"

#include "core/async.h"
#include "core/cancellable_timer.h"
#include "features/gazebos/data/gazebos_api_exception.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// The status a summary of a version this panel knows reports.
std::optional<std::string> statusOf(const Json &summary) {
    if (!summary.is_object())
        return std::nullopt;
    const auto version = summary.find("version");
    // The type is tested before the value is read, so a version given as "1" or 1.0 is refused and
    // does not throw.
    if (version == summary.end() || !version->is_number_integer() || version->get<long long>() != 1)
        return std::nullopt;
    const auto status = summary.find("status");
    if (status == summary.end() || !status->is_string())
        return std::nullopt;
    return status->get<std::string>();
}

} // namespace

std::vector<RecordingSummarySection> recordingSummarySections(const Json &summary) {
    std::vector<RecordingSummarySection> out;
    // An empty optional differs from "ready" as well, so an unknown version also ends here.
    if (statusOf(summary) != "ready")
        return out;
    const auto content = summary.find("content");
    if (content == summary.end() || !content->is_object())
        return out;
    // The order of this table is the order of the sections, whatever the order of the keys in the
    // JSON.
    static const std::pair<const char *, const char *> keys[] = {
        {"recap", "Краткое резюме"},
        {"decisions", "Решения"},
        {"agreements", "Договорённости"},
        {"openQuestions", "Открытые вопросы"}};
    for (const auto &[key, title] : keys) {
        const auto value = content->find(key);
        if (value == content->end())
            continue;
        // A lone value is wrapped in an array so that the loop below handles both forms.
        const Json list = value->is_array() ? *value : Json::array({*value});
        RecordingSummarySection section{QString::fromUtf8(title), {}};
        for (const Json &element : list) {
            if (!element.is_object())
                continue;
            const auto text = element.find("text");
            if (text == element.end() || !text->is_string())
                continue;
            const QString shown = QString::fromStdString(text->get<std::string>());
            // Trimming only decides whether the text is blank; the text itself is kept with its
            // spaces.
            if (!shown.trimmed().isEmpty())
                section.texts << shown;
        }
        if (!section.texts.isEmpty())
            out.push_back(std::move(section));
    }
    return out;
}

QString recordingSummaryStatusText(const std::optional<Json> &summary) {
    // No summary, an unknown version and any other status, "ready" included, fall through to the
    // last line.
    const auto status = summary ? statusOf(*summary) : std::nullopt;
    if (status == "pending")
        return u"Итоги готовятся…"_s;
    if (status == "empty")
        return u"В этой записи нет речи для итогов."_s;
    if (status == "failed")
        return u"Не удалось подготовить итоги записи."_s;
    return u"Итоги этой записи пока недоступны."_s;
}

RecordingSummaryPanelState::RecordingSummaryPanelState(QObject *parent)
    : QObject(parent)
    , m_startTimer(qtTimers(this)) {
}

RecordingSummaryPanelState::~RecordingSummaryPanelState() {
    dispose();
}

void RecordingSummaryPanelState::setStore(GazeboStore *store) {
    if (m_store == store)
        return;
    m_store = store;
    subscribe();
}

void RecordingSummaryPanelState::setGazeboId(const QString &id) {
    if (m_gazeboId == id)
        return;
    m_gazeboId = id;
    subscribe();
}

void RecordingSummaryPanelState::setSessionId(const QString &id) {
    if (m_sessionId == id)
        return;
    m_sessionId = id;
    subscribe();
}

// A new store, gazebo or session: a new subscription and a fresh load.
void RecordingSummaryPanelState::subscribe() {
    // The old subscription goes first, or updates for the previous session would still start
    // loads. The setters run one at a time, so nothing is requested until the store and both ids
    // are present.
    disconnect(m_subscription);
    m_summary.reset();
    Q_EMIT changed();
    if (m_disposed || !m_store || m_gazeboId.isEmpty() || m_sessionId.isEmpty())
        return;
    // Subscribed before loading, so an update announced while the request is running is not
    // missed.
    m_subscription =
        m_store->onRecordingSummaryUpdates(m_gazeboId, m_sessionId, this, [this] { load(); });
    load();
}

void RecordingSummaryPanelState::cancelRepoll() {
    // Emptied before the call, so the same timer is not cancelled twice.
    if (auto cancel = std::exchange(m_cancelRepoll, nullptr))
        cancel();
}

void RecordingSummaryPanelState::load() {
    if (m_disposed || !m_store)
        return;
    // If load 4 is still running, this makes the number 5, and the answer to 4 is dropped when it
    // comes.
    const int generation = ++m_generation;
    cancelRepoll();
    // The earlier summary stays in place, so a reload keeps showing its sections until the answer
    // arrives.
    m_loading = true;
    m_error.reset();
    Q_EMIT changed();
    fireAndForget(run(this, generation), u"recording summary"_s);
}

QCoro::Task<void> RecordingSummaryPanelState::run(QPointer<RecordingSummaryPanelState> self,
                                                  int generation) {
    std::optional<Json> summary;
    std::optional<QString> failure;
    try {
        // QCoro starts a task at once, so this still runs inside `load` and `self` exists. Only
        // after the `co_await` must it be tested.
        auto request = self->m_store->recordingSummary(self->m_gazeboId, self->m_sessionId);
        summary = co_await std::move(request);
    } catch (const GazebosSessionInvalidException &) {
        failure = u"Сессия истекла. Войдите снова."_s;
    } catch (const GazebosApiException &e) {
        failure = e.code() == u"recording_not_found"_s ? u"Запись недоступна или была удалена."_s
                                                       : u"Не удалось загрузить итоги записи."_s;
    } catch (...) {
        failure = u"Не удалось загрузить итоги записи."_s;
    }
    // `self` comes first, as the other tests read through it. An outdated run leaves `m_loading`
    // alone, because it belongs to the newer load.
    if (!self || self->m_disposed || generation != self->m_generation)
        co_return;
    // A failure removes the earlier summary and sets no timer, so the next try needs an update or
    // another call of `load`.
    if (failure) {
        self->m_summary.reset();
        self->m_error = failure;
    } else {
        self->m_summary = summary;
        if (summary && statusOf(*summary) == "pending")
            self->m_cancelRepoll = self->m_startTimer(repoll, [self] {
                // The timer may outlast the panel, hence the test. Its cancel function is cleared
                // first because the timer has already fired and `load` would otherwise call it.
                if (self) {
                    self->m_cancelRepoll = nullptr;
                    self->load();
                }
            });
    }
    self->m_loading = false;
    Q_EMIT self->changed();
}

std::vector<RecordingSummarySection> RecordingSummaryPanelState::sections() const {
    // An error hides the sections, and `message` then shows the error text.
    if (m_error || !m_summary)
        return {};
    return recordingSummarySections(*m_summary);
}

QVariantList RecordingSummaryPanelState::sectionRows() const {
    QVariantList out;
    for (const auto &section : sections())
        out.append(QVariantMap{{u"title"_s, section.title}, {u"texts"_s, section.texts}});
    return out;
}

QString RecordingSummaryPanelState::message() const {
    return m_error ? *m_error : recordingSummaryStatusText(m_summary);
}

void RecordingSummaryPanelState::dispose() {
    // The destructor calls this too, so a second call must do nothing.
    if (m_disposed)
        return;
    m_disposed = true;
    // Makes a request still under way outdated, so its answer is ignored.
    ++m_generation;
    cancelRepoll();
    disconnect(m_subscription);
}

} // namespace velmorix
