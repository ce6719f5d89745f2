/*
 * Looks up the shared states a command needs and turns a missing one into one text rejection that
 * names both the state and the command. require_db hands back the pool itself, while
 * require_shared passes a shared pointer through when it is set.
 */
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "commands/command_result.h"
#include "infrastructure/db/db_pool.h"
#include "services/app/app_handle.h"

namespace vexa {

// The rejection for a shared state that is not registered; after a normal
// start-up this cannot happen.
inline tl::unexpected<Rejection> state_missing(std::string_view parameter, std::string_view command) {
    return reject_with_text(fmt::format("state `{}` is not registered for command `{}`", parameter, command));
}

inline tl::expected<DbPool, Rejection> require_db(AppHandle& app, std::string_view command) {
    if (auto db = app.state().db()) return *db;
    return state_missing("db", command);
}

template <class T>
tl::expected<std::shared_ptr<T>, Rejection> require_shared(std::shared_ptr<T> state,
                                                           std::string_view parameter,
                                                           std::string_view command) {
    // Only an empty pointer counts as missing; any other pointer is returned as it came in.
    if (state) return state;
    return state_missing(parameter, command);
}

}  // namespace vexa
