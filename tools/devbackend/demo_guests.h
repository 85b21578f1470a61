#pragma once

#include <QString>

namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeInvitesBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// The private group whose guests the demo user manages.
inline const QString guestsGroupTitle = QStringLiteral("Партнёры");
// A person of another workspace who is a guest there.
inline const QString guestEmail = QStringLiteral("partner@velmorix.local");

// Once: the private group "Партнёры" owned by the demo user with the
// colleague and a guest from another workspace in it, and two guest invitations (a link with a note
// and a letter). Answers whether it added anything.
bool seedGuestInvitations(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                          test::FakeInvitesBackend &invites);

// A live guest link to that group, made when there is none (and `made` set);
// empty without the group.
QString guestInviteLink(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                        test::FakeInvitesBackend &invites, bool &made);

} // namespace velmorix::demo
