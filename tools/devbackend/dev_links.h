#pragma once

namespace velmorix::test {
class FakeChatsBackend;
class FakeGazebosBackend;
class FakeMessagesBackend;
class FakePeopleBackend;
class FakeUploadsBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// A group's chat row carries its gazebo, so that the chat's header offers
// it, and an invitation to a gazebo is posted as a message into the pair's
// direct chat, where the invitee accepts it. The fakes must outlive none of
// the others: the dev backend keeps them all until it ends.
void linkGazebos(test::FakeChatsBackend &chats, test::FakeMessagesBackend &messages,
                 test::FakeGazebosBackend &gazebos);

// A profile photo is a finished, scanned picture its owner uploaded; it is
// shown from the upload's download address.
void acceptProfilePhotos(test::FakePeopleBackend &people, const test::FakeUploadsBackend &uploads);

} // namespace velmorix::demo
