/*
 * Drives the own-profile form: copies the store's profile into editable fields, checks them and
 * sends only the differences back. News from the store enters through onStoreChanged and fillFrom,
 * which move the baseline and refill the fields unless the user has typed. Typing goes through
 * edit; save hands over to the coroutine runSave, which compares the fields with the baseline,
 * waits for the store and uses the edit counter to decide whether the fields may be rewritten. The
 * getters recompute their answers from fields and store, so the changed signal makes QML read them
 * again.
 */
#include "profile_screen_state.h"

#include "core/async.h"
#include "core/ui/toasts.h"
#include "features/attachments/presentation/avatar_editor_state.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QString valueOf(const std::optional<QString> &value) {
    return value.value_or(QString());
}

// Text equal to the baseline after trimming is left out of the save. With the baseline "Dev", "
// Dev " gives unset, blank text gives clear and "Lead" gives set("Lead"). Blank text over an
// absent baseline is also unset, since both compare as empty strings.
ProfileEdit editOf(const QString &typed, const std::optional<QString> &baseline) {
    const QString trimmed = typed.trimmed();
    if (trimmed == valueOf(baseline))
        return ProfileEdit::unset();
    return trimmed.isEmpty() ? ProfileEdit::clear() : ProfileEdit::set(trimmed);
}

} // namespace

ProfileScreenState::ProfileScreenState(QObject *parent)
    : QObject(parent) {
}

ProfileScreenState::~ProfileScreenState() = default;

void ProfileScreenState::componentComplete() {
    m_complete = true;
    // A step given through setEditStep before completion wins over the default crop step.
    if (!m_editStep)
        m_editStep = avatarEditorStep(this);
    if (m_store) {
        QPointer<ProfileScreenState> self(this);
        // The load waits for the next turn of the event loop. The phase is read when the timer
        // fires, not when it is posted, so a store that has left idle by then is not loaded again.
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_store && self->m_store->phase() == ProfilePhase::idle)
                fireAndForget(self->m_store->load(), u"profile: load"_s);
        });
    }
}

void ProfileScreenState::setStore(ProfileStore *store) {
    if (!m_store.rebind(store, [this](ProfileStore *next) {
            return connect(next, &ProfileStore::changed, this, &ProfileScreenState::onStoreChanged);
        }))
        return;
    // The old baseline belongs to the previous store; kept, it would make hasChanges compare the
    // fields with that store's profile.
    m_baseline.reset();
    if (m_store) {
        fillFrom(m_store->profile());
        // Before completion the first load is left to componentComplete.
        if (m_complete) {
            QPointer<ProfileScreenState> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self && self->m_store && self->m_store->phase() == ProfilePhase::idle)
                    fireAndForget(self->m_store->load(), u"profile: load"_s);
            });
        }
    }
    Q_EMIT storeChanged();
    Q_EMIT changed();
}

int ProfileScreenState::lengthOf(const QString &text) {
    const QString trimmed = text.trimmed();
    int count = 0;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        // A surrogate pair is two UTF-16 units but one character for the user: "a😀" has three
        // units and counts as 2. An unpaired surrogate counts as one.
        if (trimmed[i].isHighSurrogate() && i + 1 < trimmed.size() &&
            trimmed[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString ProfileScreenState::firstRefusalOf(const QString &text) {
    if (text.trimmed().isEmpty())
        return u"Имя не может быть пустым"_s;
    return tooLong(text, nameLimit);
}

QString ProfileScreenState::tooLong(const QString &text, int limit) {
    // The limit itself still fits: with 80, a text of 80 code points passes and 81 is refused.
    if (lengthOf(text) > limit)
        return u"Не больше "_s + QString::number(limit) + u" символов"_s;
    return {};
}

QString ProfileScreenState::counter(const QString &text, int limit) {
    return QString::number(lengthOf(text)) + u'/' + QString::number(limit);
}

QString ProfileScreenState::refusal() const {
    // Form order decides which message wins when several fields are refused.
    for (const QString &r : {firstRefusal(), lastRefusal(), jobRefusal(), aboutRefusal()})
        if (!r.isEmpty())
            return r;
    return {};
}

bool ProfileScreenState::hasChanges() const {
    // Until a profile has arrived there is nothing to compare with, so nothing counts as changed.
    if (!m_baseline)
        return false;
    const WorkspaceUser &b = *m_baseline;
    if (m_first.trimmed() != b.firstName() || m_last.trimmed() != valueOf(b.lastName()) ||
        m_job.trimmed() != valueOf(b.jobTitle()) || m_about.trimmed() != valueOf(b.about()))
        return true;
    // A staged or removed photo makes the form savable even with untouched text.
    return m_store && (m_store->stagedAvatarId() || m_store->avatarRemoved());
}

bool ProfileScreenState::savable() const {
    return hasChanges() && refusal().isEmpty() && m_store && !m_store->isSaving() &&
           m_store->profile();
}

QString ProfileScreenState::loadError() const {
    const QString error = m_store ? valueOf(m_store->error()) : QString();
    return error.isEmpty() ? u"Не удалось загрузить профиль"_s : error;
}

QString ProfileScreenState::email() const {
    if (!m_store || !m_store->profile())
        return {};
    return valueOf(m_store->profile()->email()).trimmed();
}

QString ProfileScreenState::title() const {
    return m_store && m_store->profile() ? m_store->profile()->title() : QString();
}

QString ProfileScreenState::avatarError() const {
    return m_store ? valueOf(m_store->avatarError()) : QString();
}

QString ProfileScreenState::shownUrl() const {
    // A removal that is not saved yet already hides the old photo.
    if (!m_store || !m_store->profile() || m_store->avatarRemoved())
        return {};
    return valueOf(m_store->profile()->avatarUrl()).trimmed();
}

QString ProfileScreenState::pickedPath() const {
    if (!m_store || !m_store->avatarPreview())
        return {};
    return m_store->avatarPreview()->locator;
}

QString ProfileScreenState::pendingNote() const {
    // An avatar error takes the place of the note, and a pending removal is announced before a
    // staged photo.
    if (!m_store || !avatarError().isEmpty())
        return {};
    if (m_store->avatarRemoved())
        return u"Фото удалится после сохранения"_s;
    if (m_store->stagedAvatarId())
        return u"Фото применится после сохранения"_s;
    return {};
}

void ProfileScreenState::edit(QString &field, const QString &text) {
    // Setting the text a field already holds must not count as typing, or it would block later
    // refills from the store.
    if (field == text)
        return;
    field = text;
    if (!m_filling) {
        m_typed = true;
        ++m_edits;
    }
    Q_EMIT changed();
}

// While the user has typed, a newer profile only moves the baseline; the
// fields keep the text.
void ProfileScreenState::fillFrom(const std::optional<WorkspaceUser> &profile) {
    // The store also signals changes that leave the profile alone, such as upload progress; the
    // same record must not refill the form.
    if (!profile || (m_baseline && m_baseline->isSameRecord(*profile)))
        return;
    m_baseline = profile;
    if (m_typed) {
        Q_EMIT changed();
        return;
    }
    m_filling = true;
    m_first = profile->firstName();
    m_last = valueOf(profile->lastName());
    m_job = valueOf(profile->jobTitle());
    m_about = valueOf(profile->about());
    m_filling = false;
    Q_EMIT changed();
    Q_EMIT filled();
}

void ProfileScreenState::onStoreChanged() {
    if (m_store)
        fillFrom(m_store->profile());
    // Emitted even when the profile is the same record, because the saving, upload and error
    // getters read the store directly.
    Q_EMIT changed();
}

void ProfileScreenState::load() {
    if (m_store)
        fireAndForget(m_store->load(), u"profile: load"_s);
}

void ProfileScreenState::save() {
    // Callable from QML at any time, so the conditions are checked here again and not left to the
    // button's savable binding. runSave relies on both the store and the baseline being set.
    if (!m_store || !m_baseline || m_store->isSaving() || !refusal().isEmpty() || !hasChanges())
        return;
    fireAndForget(runSave(), u"profile: save"_s);
}

QCoro::Task<void> ProfileScreenState::runSave() {
    QPointer<ProfileScreenState> self(this);
    QPointer<ProfileStore> store(m_store);
    // The baseline and the edit count are taken before the wait, since both members can change
    // while the save runs.
    const WorkspaceUser baseline = *m_baseline;
    const std::uint64_t editsAtStart = m_edits;
    const QString first = m_first.trimmed();
    // The first name has no clear case: firstRefusalOf turns blank text away before a save starts.
    std::optional<QString> firstName;
    if (first != baseline.firstName())
        firstName = first;
    ProfileEdit last = editOf(m_last, baseline.lastName());
    ProfileEdit job = editOf(m_job, baseline.jobTitle());
    ProfileEdit about = editOf(m_about, baseline.about());
    auto task = store->save(firstName, last, job, about);
    const bool done = co_await std::move(task);
    // The screen or the store may be destroyed during the wait; no member may be touched before
    // this check.
    if (!self || !store)
        co_return;
    if (done) {
        if (m_edits == editsAtStart) {
            // Nothing typed meanwhile: the fields show the values as saved.
            m_typed = false;
            // The store may have delivered the saved profile during the wait, when m_typed still
            // held the fields back. Without the reset fillFrom would see the same record and
            // return, leaving, say, " Anna " untrimmed in the field.
            m_baseline.reset();
            fillFrom(store->profile());
        } else {
            // Typing went on: only the baseline moves.
            m_baseline = store->profile();
        }
        Q_EMIT changed();
        showToast(this, u"Профиль сохранён"_s, std::nullopt, {}, AppToastTone::Success);
        Q_EMIT saved();
    } else if (store->saveError()) {
        const QString error = *store->saveError();
        showToast(this, error, std::nullopt, {}, AppToastTone::Failure);
        Q_EMIT failureShown(error);
    }
}

void ProfileScreenState::chooseAvatar() {
    // One upload at a time; without an edit step there is nothing to hand the picked photo to.
    if (!m_store || uploading() || !m_editStep)
        return;
    fireAndForget(m_store->chooseAvatar(m_editStep), u"profile: avatar"_s);
}

void ProfileScreenState::removeAvatar() {
    if (m_store && !uploading())
        m_store->removeAvatar();
}

} // namespace velmorix
