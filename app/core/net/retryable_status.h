#pragma once

namespace velmorix {

// Whether an HTTP status answers a request that may succeed when sent again
// unchanged: a timeout (408), too many requests (429) or a server error (5xx).
[[nodiscard]] constexpr bool isRetryableStatus(int status) {
    return status == 408 || status == 429 || status >= 500;
}

} // namespace velmorix
