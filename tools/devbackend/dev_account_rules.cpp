/*
 * Writes a single time window into the auth fake handed in.
 */
#include "dev_account_rules.h"

#include "fakes/fake_auth_backend.h"

namespace velmorix::demo {

void applyAccountRules(test::FakeAuthBackend &auth) {
    auth.deletionSignInWindow = std::chrono::minutes(5);
}

} // namespace velmorix::demo
