// Reading messages and the text rules; the timeline's ingest goal (50 000
// events a second) leaves about 5 µs for reading one 0.5 KB message.

#include "features/messages/domain/message.h"
#include "features/messages/domain/message_envelopes.h"
#include "features/messages/domain/text_analysis.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace velmorix;

namespace {

// Builds a plain text message whose id and sequence follow i: 1 gives an id ending in 200000000001
// and sequence 5001. Messages with different i therefore stay distinct within a page, and small
// values keep the id's last group at twelve digits. The larger sample starts from this one too, so
// a change here moves every fromJson figure.
Json smallMessage(int i) {
    return Json{
        {"id", "0190a5d0-0000-7000-8000-" + std::to_string(200000000000 + i)},
        {"chatId", "0190a5d0-0000-7000-8000-100000000001"},
        {"senderId", "0190a5d0-0000-7000-8000-300000000001"},
        {"sender",
         {{"principalId", "0190a5d0-0000-7000-8000-300000000001"},
          {"principalType", "user"},
          {"displayName", "Анна Смирнова"},
          {"avatarUrl", "https://cdn.example.com/avatars/anna.png"}}},
        {"createdAt", "2025-03-04T05:06:07.123456Z"},
        {"sequence", 5000 + i},
        {"revision", 0},
        {"content",
         {{"type", "text"},
          {"version", 1},
          {"data", {{"text", "Привет! Посмотри, пожалуйста, последний макет — он в общей папке."}}},
          {"fallback", "Привет! Посмотри, пожалуйста, последний макет — он в общей папке."}}}};
}

// Takes the small message and replaces its content, then adds the optional parts: mention, link
// preview, reply, reactions, thread and edit. Reading it therefore goes through nested objects
// that the small one lacks.
Json largeMessage() {
    Json message = smallMessage(1);
    // The offsets below are tied to this text and count characters, not UTF-8 bytes, with the end
    // exclusive. "@Борис" fills 0 to 6; the link starts at 14 and is 53 long, so it ends at 67.
    // Rewording the text means counting them again.
    const std::string text =
        "@Борис, глянь https://www.example.com/designs/2025/march?tab=review (и комментарии "
        "ниже). Там же черновик письма клиенту; если всё ок — отправлю сегодня вечером. 👍";
    message["content"] = {
        {"type", "text"},
        {"version", 1},
        {"data",
         {{"text", text},
          {"annotations",
           {{"version", 1},
            {"mentions", Json::array({{{"userId", "0190a5d0-0000-7000-8000-300000000002"},
                                       {"start", 0},
                                       {"end", 6},
                                       {"displayName", "Борис"}}})},
            {"linkPreview",
             {{"url", "https://www.example.com/designs/2025/march?tab=review"},
              {"start", 14},
              {"end", 67},
              {"siteName", "Example"},
              {"title", "Макеты: март 2025"},
              {"description", "Все экраны новой версии приложения с комментариями команды."},
              {"image",
               {{"url", "https://cdn.example.com/previews/march.png"},
                {"width", 1200},
                {"height", 630}}}}}}}}},
        {"fallback", text}};
    message["replyTo"] = {
        {"messageId", "0190a5d0-0000-7000-8000-200000000000"},
        {"snapshot",
         {{"senderId", "0190a5d0-0000-7000-8000-300000000002"},
          {"senderName", "Борис Иванов"},
          {"contentType", "text"},
          {"preview", "Скинь, пожалуйста, ссылку на макеты, когда будут готовы"}}}};
    message["reactions"] = {{"counts", {{"👍", 3}, {"🔥", 2}, {"🎉", 1}}},
                            {"currentUserReaction", "👍"}};
    message["thread"] = {{"id", "0190a5d0-0000-7000-8000-400000000001"},
                         {"title", "Макеты"},
                         {"replyCount", 4},
                         {"lastReplyAt", "2025-03-04T06:00:00Z"},
                         {"lastAuthors", Json::array({"u2", "u3"})},
                         {"archived", false}};
    // An edit time later than createdAt goes with a revision raised from 0 to 1, so the sample is
    // consistent as a message edited once.
    message["editedAt"] = "2025-03-04T05:10:00Z";
    message["revision"] = 1;
    return message;
}

// The Json is built before the loop, so the time covers turning it into a Message and not parsing
// text. The bytes counter gives the serialized size to set that time against.
void BM_MessageFromJsonSmall(benchmark::State &state) {
    const Json json = smallMessage(1);
    state.counters["bytes"] = double(dumpJson(json).size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Message::fromJson(json));
}
BENCHMARK(BM_MessageFromJsonSmall);

void BM_MessageFromJsonLarge(benchmark::State &state) {
    const Json json = largeMessage();
    state.counters["bytes"] = double(dumpJson(json).size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Message::fromJson(json));
}
BENCHMARK(BM_MessageFromJsonLarge);

// One page of fifty messages with sequences 5000 to 5049; chatSequence equals the last, so the
// page ends at the chat's newest message.
void BM_MessagePageOf50(benchmark::State &state) {
    Json messages = Json::array();
    for (int i = 0; i < 50; ++i)
        messages.push_back(smallMessage(i));
    const Json page = {{"messages", messages}, {"olderCursor", "o"}, {"chatSequence", 5049}};
    for (auto _ : state)
        benchmark::DoNotOptimize(MessagePage::fromJson(page));
}
BENCHMARK(BM_MessagePageOf50)->Unit(benchmark::kMicrosecond);

// Repeats whole pieces until the UTF-8 form reaches 4096 bytes, so the result can overshoot by
// less than one piece and no piece is cut. The size is in bytes because a Cyrillic letter is one
// QString unit but two bytes. The piece must not be empty, or the loop would not end.
QString fourKilobytes(const QString &piece) {
    QString text;
    while (text.toUtf8().size() < 4096)
        text += piece;
    return text;
}

void BM_FindLinks4KB(benchmark::State &state) {
    // The piece mixes a full link, a bracketed one without a scheme, an ftp prefix and a mail
    // address, so candidates of different kinds come up throughout the text.
    const QString text =
        fourKilobytes(QStringLiteral("Смотри https://www.example.com/a/b?c=d и (www.test.org/x), а "
                                     "ещё ftp://no и почта x@y.z. "));
    for (auto _ : state)
        benchmark::DoNotOptimize(findLinks(text));
}
BENCHMARK(BM_FindLinks4KB)->Unit(benchmark::kMicrosecond);

// A link followed by n closing brackets: linear in n, where recounting the
// brackets per trimmed one made it quadratic.
void BM_FindLinksClosers(benchmark::State &state) {
    // The link is 11 characters, so n = 1000 gives a text of 1011.
    const QString text = QStringLiteral("http://a.bc") + QString(qsizetype(state.range(0)), u')');
    for (auto _ : state)
        benchmark::DoNotOptimize(findLinks(text));
    // Hands n to the library, which fits the measured times against it for the Complexity report.
    state.SetComplexityN(state.range(0));
}
// The sizes are 1000, 10000 and 100000. The fit assumes linear time, so a large RMS in the report
// means the times no longer follow n.
BENCHMARK(BM_FindLinksClosers)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// Skin tone, joined family, flag, keycap and variation selector: each emoji here spans several
// code points. Only spaces stand between them, so there is no letter at which a scan could stop
// early.
void BM_EmojiOnlyCount4KB(benchmark::State &state) {
    const QString text = fourKilobytes(
        QStringLiteral("👍🏽 👨‍👩‍👧‍👦 🇷🇺 1️⃣ ❤️ "));
    for (auto _ : state)
        benchmark::DoNotOptimize(emojiOnlyCount(text));
}
BENCHMARK(BM_EmojiOnlyCount4KB)->Unit(benchmark::kMicrosecond);

} // namespace

// The library's own main is enough: no benchmark here needs a Qt event loop.
BENCHMARK_MAIN();
