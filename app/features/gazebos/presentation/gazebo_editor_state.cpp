/*
 * Holds an editor's values, checks them on submit and sends them to the store as a JSON body. fill
 * runs when the store or the id is set and copies the matching gazebo's values in once per id.
 * submit validates, builds the body, adds the command id and starts send, which ends in finished
 * or in an error text. m_saving is set before send starts and blocks a second submit.
 */
#include "gazebo_editor_state.h"

#include "core/async.h"
#include "core/ui/code_point_limit.h"

using namespace Qt::StringLiterals;

namespace velmorix {

GazeboEditorState::GazeboEditorState(QObject *parent)
    : QObject(parent) {
}

GazeboEditorState::~GazeboEditorState() = default;

void GazeboEditorState::setStore(GazeboStore *store) {
    if (m_store == store)
        return;
    // m_filled is left alone here, so swapping the store after a fill keeps the user's edits.
    m_store = store;
    fill();
    Q_EMIT storeChanged();
}

void GazeboEditorState::setGazeboId(const QString &id) {
    if (m_gazeboId == id)
        return;
    m_gazeboId = id;
    // A different id allows one more fill; an empty id fills nothing and keeps the current values.
    m_filled = false;
    fill();
    Q_EMIT gazeboIdChanged();
}

// The values start from the gazebo once, when both the store and the id are
// known; what the user typed is never overwritten afterwards.
void GazeboEditorState::fill() {
    if (m_filled || !m_store || m_gazeboId.isEmpty())
        return;
    for (const Gazebo &gazebo : m_store->gazebos()) {
        if (gazebo.id() != m_gazeboId)
            continue;
        m_filled = true;
        m_title = gazebo.title();
        m_description = gazebo.description().value_or(QString());
        m_position = QString::number(gazebo.position());
        m_maximum = QString::number(gazebo.maxParticipants());
        m_screenSharingEnabled = gazebo.screenSharingEnabled();
        Q_EMIT valuesChanged();
        return;
    }
}

QString GazeboEditorState::pageTitle() const {
    return m_gazeboId.isEmpty() ? u"Новая беседка"_s : u"Редактировать беседку"_s;
}

void GazeboEditorState::setTitle(const QString &text) {
    const QString fitted = CodePointLimit(titleLimit).fit(text);
    if (m_title == fitted)
        return;
    m_title = fitted;
    Q_EMIT valuesChanged();
}

void GazeboEditorState::setDescription(const QString &text) {
    const QString fitted = CodePointLimit(descriptionLimit).fit(text);
    if (m_description == fitted)
        return;
    m_description = fitted;
    Q_EMIT valuesChanged();
}

void GazeboEditorState::setPosition(const QString &text) {
    if (m_position == text)
        return;
    m_position = text;
    Q_EMIT valuesChanged();
}

void GazeboEditorState::setMaximum(const QString &text) {
    if (m_maximum == text)
        return;
    m_maximum = text;
    Q_EMIT valuesChanged();
}

void GazeboEditorState::setScreenSharingEnabled(bool enabled) {
    if (m_saving || m_screenSharingEnabled == enabled)
        return;
    m_screenSharingEnabled = enabled;
    Q_EMIT valuesChanged();
}

QString GazeboEditorState::boundedError(const QString &text, int lower, int upper) {
    bool ok = false;
    // toLongLong rejects empty and fractional text, and its width lets 3000000000 parse and then
    // fail the range check. With bounds 2 and 500, "2" and "500" pass and "501" gets the message.
    const qlonglong value = text.toLongLong(&ok);
    if (ok && value >= lower && value <= upper)
        return {};
    return u"Введите число от %1 до %2"_s.arg(lower).arg(upper);
}

bool GazeboEditorState::validate() {
    m_titleError = m_title.trimmed().isEmpty() ? u"Введите название"_s : QString();
    m_positionError = boundedError(m_position, 0, 10000);
    m_maximumError = boundedError(m_maximum, 2, 500);
    Q_EMIT validationChanged();
    return m_titleError.isEmpty() && m_positionError.isEmpty() && m_maximumError.isEmpty();
}

Json GazeboEditorState::body() const {
    Json body = Json::object();
    body["title"] = m_title.trimmed().toStdString();
    const QString description = m_description.trimmed();
    // A blank description goes out as null, not as an empty string.
    body["description"] = description.isEmpty() ? Json() : Json(description.toStdString());
    // Relies on validate having run: toInt gives 0 for text that is not a number.
    body["position"] = m_position.toInt();
    body["maxParticipants"] = m_maximum.toInt();
    body["screenSharingEnabled"] = m_screenSharingEnabled;
    // These three keys are sent only on creation; an update body leaves them out.
    if (m_gazeboId.isEmpty()) {
        body["accessType"] = "public";
        body["chatId"] = nullptr;
        body["videoEnabled"] = false;
    }
    return body;
}

void GazeboEditorState::submit() {
    // validate comes before the store test, so field errors show even without a store; while a
    // save runs it is not reached.
    if (m_saving || !validate() || !m_store)
        return;
    Json sent = body();
    // prepare gets the body without commandId, so the same values give the same string on a
    // resubmission.
    sent["commandId"] = m_mutation.prepare(QString::fromStdString(body().dump())).toStdString();
    m_saving = true;
    m_error.clear();
    Q_EMIT savingChanged();
    fireAndForget(send(this, m_store, m_gazeboId, std::move(sent)), u"gazebo editor save"_s);
}

QCoro::Task<void> GazeboEditorState::send(QPointer<GazeboEditorState> self,
                                          QPointer<GazeboStore> store, QString gazeboId,
                                          Json body) {
    if (!store)
        co_return;
    auto request = gazeboId.isEmpty() ? store->create(std::move(body))
                                      : store->update(gazeboId, std::move(body));
    const std::optional<QString> failure = co_await std::move(request);
    // The editor may be destroyed while the request runs, so self is tested again before any
    // member is touched.
    if (!self)
        co_return;
    if (!failure) {
        // Saving stays set: the editor goes away.
        Q_EMIT self->finished();
        co_return;
    }
    self->m_error = *failure;
    self->m_saving = false;
    Q_EMIT self->savingChanged();
}

} // namespace velmorix
