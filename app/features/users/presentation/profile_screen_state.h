/*
 * Gives QML an editable copy of the user's own profile, with validation, counters and photo status
 * as bindable properties. QML sets the store and the fields; componentComplete starts the first
 * load, and the store's answers come back through onStoreChanged. Derived values are computed on
 * read from the fields, the baseline and the store, so they need no cache to keep in step. Saving
 * and photo actions are invokables that check their own conditions and return at once, with
 * results arriving as signals.
 */
#pragma once

#include "core/ui/store_binding.h"
#include "features/users/data/profile_api.h"
#include "features/users/data/profile_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>

Q_MOC_INCLUDE("features/users/data/profile_store.h")

namespace velmorix {

// The own-profile editor's state: four fields checked by code points of the
// trimmed text, saving only what changed, keeping what was typed across a
// newer profile, the leave guard and the photo block.
class ProfileScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::ProfileStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY changed)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY changed)
    Q_PROPERTY(QString jobTitle READ jobTitle WRITE setJobTitle NOTIFY changed)
    Q_PROPERTY(QString about READ about WRITE setAbout NOTIFY changed)
    Q_PROPERTY(QString firstRefusal READ firstRefusal NOTIFY changed)
    Q_PROPERTY(QString lastRefusal READ lastRefusal NOTIFY changed)
    Q_PROPERTY(QString jobRefusal READ jobRefusal NOTIFY changed)
    Q_PROPERTY(QString aboutRefusal READ aboutRefusal NOTIFY changed)
    Q_PROPERTY(QString firstCounter READ firstCounter NOTIFY changed)
    Q_PROPERTY(QString lastCounter READ lastCounter NOTIFY changed)
    Q_PROPERTY(QString jobCounter READ jobCounter NOTIFY changed)
    Q_PROPERTY(QString aboutCounter READ aboutCounter NOTIFY changed)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY changed)
    Q_PROPERTY(bool savable READ savable NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // The photo block.
    Q_PROPERTY(bool uploading READ uploading NOTIFY changed)
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY changed)
    Q_PROPERTY(QString avatarError READ avatarError NOTIFY changed)
    Q_PROPERTY(QString shownUrl READ shownUrl NOTIFY changed)
    Q_PROPERTY(bool staged READ staged NOTIFY changed)
    Q_PROPERTY(QString pickedPath READ pickedPath NOTIFY changed)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY changed)
    Q_PROPERTY(QString pendingNote READ pendingNote NOTIFY changed)
public:
    // Shared by the first and the last name. The limits are inclusive and apply to lengthOf, not
    // to QString::size().
    static constexpr int nameLimit = 80;
    static constexpr int jobLimit = 120;
    static constexpr int aboutLimit = 280;
    // The photo step between picking and uploading (the crop dialog).
    using EditStep = AvatarUploader::Crop;

    explicit ProfileScreenState(QObject *parent = nullptr);
    ~ProfileScreenState() override;

    // Nothing can be prepared yet: QML assigns the store and other properties after this call and
    // before componentComplete.
    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] ProfileStore *store() const { return m_store; }
    void setStore(ProfileStore *store);
    // Replaces the step used by the next chooseAvatar; an empty one left at completion is filled
    // with the default.
    void setEditStep(EditStep step) { m_editStep = std::move(step); }

    [[nodiscard]] const QString &firstName() const { return m_first; }
    [[nodiscard]] const QString &lastName() const { return m_last; }
    [[nodiscard]] const QString &jobTitle() const { return m_job; }
    [[nodiscard]] const QString &about() const { return m_about; }
    // The setters keep the text as typed, outer spaces included, so the cursor does not jump while
    // a space is being entered. Trimming happens when the text is counted, compared or saved.
    void setFirstName(const QString &text) { edit(m_first, text); }
    void setLastName(const QString &text) { edit(m_last, text); }
    void setJobTitle(const QString &text) { edit(m_job, text); }
    void setAbout(const QString &text) { edit(m_about, text); }

    // Code points of the trimmed text.
    [[nodiscard]] static int lengthOf(const QString &text);
    // The first name is the one required field: blank text is refused before the length is looked
    // at.
    [[nodiscard]] static QString firstRefusalOf(const QString &text);
    // An empty string means the text fits; refusal and savable rely on that.
    [[nodiscard]] static QString tooLong(const QString &text, int limit);

    [[nodiscard]] QString firstRefusal() const { return firstRefusalOf(m_first); }
    [[nodiscard]] QString lastRefusal() const { return tooLong(m_last, nameLimit); }
    [[nodiscard]] QString jobRefusal() const { return tooLong(m_job, jobLimit); }
    [[nodiscard]] QString aboutRefusal() const { return tooLong(m_about, aboutLimit); }
    // The first message among the four fields, or empty when all of them pass.
    [[nodiscard]] QString refusal() const;
    [[nodiscard]] QString firstCounter() const { return counter(m_first, nameLimit); }
    [[nodiscard]] QString lastCounter() const { return counter(m_last, nameLimit); }
    [[nodiscard]] QString jobCounter() const { return counter(m_job, jobLimit); }
    [[nodiscard]] QString aboutCounter() const { return counter(m_about, aboutLimit); }

    [[nodiscard]] bool hasChanges() const;
    // Stricter than hasChanges: the fields must also pass their checks, no save may be running and
    // the store must hold a profile.
    [[nodiscard]] bool savable() const;
    [[nodiscard]] bool saving() const { return m_store && m_store->isSaving(); }
    [[nodiscard]] bool hasProfile() const { return m_store && m_store->profile(); }
    // A failed reload does not count while an earlier profile is there, so the form stays usable.
    [[nodiscard]] bool loadFailed() const {
        return m_store && !m_store->profile() && m_store->phase() == ProfilePhase::failed;
    }
    [[nodiscard]] QString loadError() const;
    [[nodiscard]] QString email() const;
    [[nodiscard]] QString title() const;
    // Stays true when the text is typed back to the saved value; only a finished save with no edit
    // in between clears it.
    [[nodiscard]] bool typed() const { return m_typed; }

    [[nodiscard]] bool uploading() const {
        return m_store && m_store->avatarPhase() == AvatarPhase::uploading;
    }
    [[nodiscard]] double uploadProgress() const { return m_store ? m_store->avatarProgress() : 0; }
    [[nodiscard]] QString avatarError() const;
    // Empty while a removal is pending, though the profile still has its address.
    [[nodiscard]] QString shownUrl() const;
    [[nodiscard]] bool staged() const { return m_store && m_store->stagedAvatarId(); }
    [[nodiscard]] QString pickedPath() const;
    // A staged photo counts before it is saved, so a user without an avatar has one as soon as the
    // upload is staged.
    [[nodiscard]] bool hasPhoto() const { return !shownUrl().isEmpty() || staged(); }
    [[nodiscard]] QString pendingNote() const;

    // Asks the store whatever its phase, unlike the automatic load, which needs idle; this makes
    // it fit for a retry.
    Q_INVOKABLE void load();
    Q_INVOKABLE void save();
    Q_INVOKABLE void chooseAvatar();
    Q_INVOKABLE void removeAvatar();

Q_SIGNALS:
    void storeChanged();
    // The notifier of every property but store. One signal is enough because the getters compute
    // their values on read.
    void changed();
    // The fields were set from a profile: the form copies them.
    void filled();
    // Emitted after the baseline has moved, so hasChanges already reflects the saved profile in
    // the handler.
    void saved();
    // Carries the same text as the failure toast.
    void failureShown(const QString &message);

private:
    void edit(QString &field, const QString &text);
    [[nodiscard]] static QString counter(const QString &text, int limit);
    // An absent profile changes nothing: the fields and the baseline stay as they are.
    void fillFrom(const std::optional<WorkspaceUser> &profile);
    void onStoreChanged();
    // Needs a store and a baseline, both dereferenced before the first wait; save checks them.
    QCoro::Task<void> runSave();

    StoreBinding<ProfileStore> m_store;
    EditStep m_editStep;
    // The profile the fields are compared with. Empty until the store has given one, and moved by
    // newer profiles even while typed text stays.
    std::optional<WorkspaceUser> m_baseline;
    // Raw text of the four fields, never absent: a missing value of the profile is held as an
    // empty string.
    QString m_first;
    QString m_last;
    QString m_job;
    QString m_about;
    // Protects the fields from being refilled by the store.
    bool m_typed = false;
    // Raised by every edit, so that a save can tell whether typing went on.
    std::uint64_t m_edits = 0;
    // Tells setStore whether it must start the load itself or componentComplete will.
    bool m_complete = false;
    bool m_filling = false;
};

} // namespace velmorix
