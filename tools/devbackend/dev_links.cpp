/*
 * Joins the fakes through callbacks, so that one can ask or post to another while requests are
 * handled. The callbacks hold references to the fakes, which must therefore outlive them.
 */
#include "dev_links.h"

#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_uploads_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::demo {

void linkGazebos(test::FakeChatsBackend &chats, test::FakeMessagesBackend &messages,
                 test::FakeGazebosBackend &gazebos) {
    gazebos.setChats(&chats);
    chats.gazeboOf = [&gazebos](const QString &chatId) {
        // A chat without a gazebo gives a null value.
        return gazebos.gazeboOfChat(chatId).value_or(Json());
    };
    gazebos.setInvitationPoster([&messages](const Json &message) {
        // Works on a copy, to which the fallback is added, and posts it under the message id
        // chosen by the sender of the callback's message.
        Json content = message.value("content", Json::object());
        const Json data = content.value("data", Json::object());
        // The chat list shows the fallback as the row's preview.
        content["fallback"] = toStd(u"Приглашение в беседку «"_s +
                                    stringField(data, "gazeboTitle").value_or(QString()) + u"»"_s);
        messages.postWithId(stringField(message, "chatId").value_or(QString()),
                            stringField(message, "senderId").value_or(QString()),
                            stringField(message, "messageId").value_or(QString()),
                            std::move(content));
    });
}

void acceptProfilePhotos(test::FakePeopleBackend &people, const test::FakeUploadsBackend &uploads) {
    people.avatarUrlOf = [&uploads](const QString &email,
                                    const QString &attachmentId) -> std::optional<QString> {
        const auto file = uploads.attachmentFor(email, attachmentId);
        // A file that is missing, not yet "ready" or not an image gives no address, and neither
        // does one without a "downloadUrl".
        if (!file || stringField(*file, "scanStatus") != u"ready" ||
            !stringField(*file, "mimeType").value_or(QString()).startsWith(u"image/"))
            return std::nullopt;
        return stringField(*file, "downloadUrl");
    };
}

} // namespace velmorix::demo
