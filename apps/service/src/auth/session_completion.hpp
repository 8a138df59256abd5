#pragma once

// The completions of a sign-in and a sign-out: they change the credential store, the token cache and the session
// record together under the session mutex and credentials.lock (see session_credentials.hpp), each as a task of its
// own that a caller who stops waiting does not stop.

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/auth/session_credentials.hpp"
#include "apps/service/src/auth/session_file.hpp"
#include "apps/service/src/auth/workos.hpp"

namespace zantrove {

// Under both locks: stores the reply's refresh token, caches the tokens and records the user (dropping the
// selected workspace when another user was recorded). A record that names another user loses that user before the
// new token is stored, so the stored token and the recorded user never belong to different people. Logs
// "Signed in.". Fails with "WorkOS completed sign-in without returning the user." before changing anything.
boost::asio::awaitable<Profile> complete_sign_in(AuthSession session, Tokens tokens);

// Under both locks: removes the stored token, empties the cache and the record. Logs "Signed out.".
boost::asio::awaitable<void> complete_sign_out(AuthSession session);

// The completions as tasks of their own, awaited ("The zantrove sign-in persistence task failed.", "The zantrove
// sign-out persistence task failed." when the task was aborted or failed abnormally).
boost::asio::awaitable<Profile> persist_sign_in(AuthSession session, Tokens tokens);
boost::asio::awaitable<void> persist_sign_out(AuthSession session);

}  // namespace zantrove
