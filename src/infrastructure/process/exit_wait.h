#pragma once

#include <asio/awaitable.hpp>

#include "infrastructure/process/child_process.h"
#include "models/app_error.h"

namespace vexa {

// Waits until `child` has ended without reaping it, so its process group id
// stays reserved while a cancel may still kill it. Fails with `wait_failed`
// "等待下载进程失败" when the system cannot tell.
asio::awaitable<Result<void>> wait_for_exit(ChildProcess& child);

}  // namespace vexa
