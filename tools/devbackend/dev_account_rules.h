#pragma once

namespace velmorix::test {
class FakeAuthBackend;
}

namespace velmorix::demo {

// Deleting an account asks for the password again once its sign-in is
// older than five minutes, so that both paths can be tried by hand.
void applyAccountRules(test::FakeAuthBackend &auth);

} // namespace velmorix::demo
