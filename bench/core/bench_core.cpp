/*
 * Measures the time to make one UUID v7 and the time to decode a successful HTTP answer with a
 * JSON body just under 1 MiB, reported as items and bytes a second.
 */
#include "core/identity/uuid_v7.h"
#include "core/net/transport.h"

#include <benchmark/benchmark.h>

using namespace velmorix;

static void BM_NewUuidV7(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(newUuidV7());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewUuidV7);

// A realistic large answer: an array of message-like objects, 1 MiB in all.
static HttpResponse largeResponse() {
    QByteArray body = "{\"items\":[";
    const QByteArray item =
        R"({"id":"01890a5d-ac96-774b-bcce-b302099a8057","chatId":"c1","sequence":12345,)"
        R"("content":{"type":"text","version":1,"data":{"text":"Привет, как дела? Всё хорошо."}}})";
    // The 3 leaves room for the comma before the item and the closing "]}", so the finished body
    // stays below 1048576 bytes. Sizes count UTF-8 bytes, where a Cyrillic letter takes two.
    while (body.size() + item.size() + 3 < 1048576) {
        if (!body.endsWith('['))
            body += ',';
        body += item;
    }
    body += "]}";
    HttpResponse response;
    response.statusCode = 200;
    response.body = body;
    return response;
}

static void BM_DecodeJsonObject1MiB(benchmark::State &state) {
    // Built once outside the loop, so the timing covers the decoding alone.
    const HttpResponse response = largeResponse();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJsonObject(response));
    state.SetBytesProcessed(state.iterations() * response.body.size());
}
BENCHMARK(BM_DecodeJsonObject1MiB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
