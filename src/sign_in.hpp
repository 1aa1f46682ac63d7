#pragma once

#include "options.hpp"

/// `tweetvox --sign-in`: signs the account in with OAuth 2.0 for the app
/// `options.ClientId` (PKCE, the browser sent back to a loopback address)
/// and keeps its tokens, saying each step. `Done` once the tokens are kept,
/// `Failed` when the sign-in failed (after one line that says why, and
/// nothing kept), `CommandLineRefused` without a client ID.
RunEnd signIn(const RunOptions& options);

/// `tweetvox --sign-out`: revokes the kept tokens at the service and
/// forgets them. `Done` when they are revoked and forgotten, or there were
/// none; `Failed` when the service did not revoke them (they are forgotten
/// all the same) or they could not be forgotten.
RunEnd signOut(const RunOptions& options);
