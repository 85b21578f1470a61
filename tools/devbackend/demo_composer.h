#pragma once

namespace velmorix::test {
class FakeMessagesBackend;
}

namespace velmorix::demo {

inline constexpr const char *photoPageName = "velmorix-photo";

// A demo page whose link preview carries a picture, so that the composer's
// preview strip shows one.
void addComposerDemoPages(test::FakeMessagesBackend &messages);

} // namespace velmorix::demo
