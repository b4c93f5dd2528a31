#pragma once

namespace wyvra::StoredUser {

// Whether a session may be stored: its user's record is (read from the settings, not the
// keyring). Without one a start has nothing to restore and leaves the keyring alone.
bool exists();

} // namespace wyvra::StoredUser
