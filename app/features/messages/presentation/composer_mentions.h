#pragma once

#include "core/ui/store_binding.h"
#include "mention_candidates_store.h"
#include "mention_draft.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// The mention side of the composer: the candidate source, made on the first
// open "@" query and kept while the view lives, the highlighted row, the
// panel's keys and the pick. It follows the draft of whichever composer
// shows: the chat's, or the editor's while a message is edited.
class ComposerMentions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the composer wiring")
    Q_PROPERTY(velmorix::MentionCandidatesStore *candidates READ candidates NOTIFY changed)
    // The panel shows: an open query and a candidate source.
    Q_PROPERTY(bool panelShown READ panelShown NOTIFY changed)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(int highlighted READ highlighted NOTIFY changed)
public:
    using LoadPage = MentionCandidatesStore::LoadPage;

    explicit ComposerMentions(QObject *parent = nullptr);
    ~ComposerMentions() override;

    void setDraft(MentionDraft *draft);
    [[nodiscard]] MentionDraft *draft() const { return m_draft; }
    // A direct chat is with one person; groups page through their members.
    void setDirect(bool direct) { m_direct = direct; }
    void setChat(const QString &chatId, const QString &title);
    void setDirectory(UserDirectoryStore *directory) { m_directory = directory; }
    // The member pages of the chat (the parent's for threads); none answers
    // an empty page.
    void setLoadMembers(LoadPage loadMembers) { m_loadMembers = std::move(loadMembers); }
    // The other person of a direct chat as far as the host knows them.
    void setCounterpart(std::function<std::optional<WorkspaceUser>()> counterpart) {
        m_counterpart = std::move(counterpart);
    }

    [[nodiscard]] MentionCandidatesStore *candidates() const { return m_candidates.get(); }
    [[nodiscard]] bool panelShown() const;
    [[nodiscard]] QString query() const;
    [[nodiscard]] int highlighted() const { return m_index; }
    // The panel has matches: Enter picks instead of sending.
    [[nodiscard]] bool claimsEnter() const;

    // Arrows, Enter, Tab and Escape while the panel has matches. True when
    // handled.
    bool onComposerKey(int key, bool repeat);
    Q_INVOKABLE void pick(const QString &userId, const QString &displayName);

    void dispose();

Q_SIGNALS:
    void changed();
    // The composer's field takes the focus back after a pick.
    void focusComposerRequested();

private:
    void onQueryChanged();
    [[nodiscard]] QList<MentionCandidate> currentMatches() const;
    static QCoro::Task<std::optional<WorkspaceUser>>
    directColleague(QPointer<ComposerMentions> self);
    static QCoro::Task<void> ensureLoaded(QPointer<MentionCandidatesStore> store);

    StoreBinding<MentionDraft> m_draft;
    std::unique_ptr<MentionCandidatesStore> m_candidates;
    QPointer<UserDirectoryStore> m_directory;
    LoadPage m_loadMembers;
    std::function<std::optional<WorkspaceUser>()> m_counterpart;
    QString m_chatId;
    QString m_chatTitle;
    bool m_direct = false;
    int m_index = 0;
    bool m_disposed = false;
};

} // namespace velmorix
