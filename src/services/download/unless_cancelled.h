#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include "infrastructure/runtime/until_stopped.h"
#include "services/queue/job_control.h"

namespace vexa {

// The value of the step `make_step` starts (an awaitable), unless the attempt
// is cancelled first, or was already: then nothing, at once. A step is not
// begun once the cancel is seen; one that a cancel meets as it begins goes on
// to its end by itself, its value dropped (until_stopped).
template <class MakeStep>
asio::awaitable<std::optional<typename std::invoke_result_t<MakeStep&>::value_type>> unless_cancelled(
    const JobControl& control, MakeStep make_step) {
    if (control.cancelled()) co_return std::nullopt;
    co_return co_await until_stopped(control.stop_token(), std::move(make_step));
}

}  // namespace vexa
