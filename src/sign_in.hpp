#pragma once

#include "options.hpp"

/// `tweetvox --sign-in`: signs the account in with OAuth 2.0 for the app
/// `options.ClientId` (PKCE, the browser sent back to a loopback address)
/// and keeps its tokens, saying each step. Returns the exit status: 0 once
/// the tokens are kept, 1 when the sign-in failed (after one line that says
/// why, and nothing kept), 2 without a client ID.
int signIn(const RunOptions& options);

/// `tweetvox --sign-out`: revokes the kept tokens at the service and
/// forgets them. Returns the exit status: 0 when they are revoked and
/// forgotten, or there were none; 1 when the service did not revoke them
/// (they are forgotten all the same) or they could not be forgotten.
int signOut(const RunOptions& options);
