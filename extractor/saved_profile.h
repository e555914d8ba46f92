// What a saved browser profile keeps of the user's secrets: its preferences are set before each
// start so that the browser's password manager stays off (no password is offered for saving
// during a sign-in, and none is stored), whichever store the browser encrypts cookies with.
#pragma once

#include <string>

#include "common/result.h"

namespace gd::extractor {

// Sets the password manager's preferences in `profile`'s default preferences file, keeping
// every other preference; makes the file when the profile has none yet. A file that is not a
// JSON object is replaced, as the browser itself would on reading it.
Result<void> turn_password_manager_off(const std::string& profile);

}  // namespace gd::extractor
