#pragma once

// Part of WyvraDataService's token cache (WyvraDataService.cpp), for the start and the keychain
// service only.
namespace wyvra::WyvraDataService {

// A start that finds no stored session (a token is only ever stored with its user's record):
// the token counts as absent without a keyring read, and an older version's own copy is not
// looked for, until one is written. A token already cached stays.
void noteNoStoredSession();
bool ownTokenRuledOut();
void allowOwnToken();

} // namespace wyvra::WyvraDataService
