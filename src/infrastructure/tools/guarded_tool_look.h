#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>

#include "infrastructure/tools/tool_file_look.h"

namespace vexa {

class Runtime;

// A tool's file is one of the user's paths, as a folder is: it may sit on a
// mount that stopped answering. The look runs through run_on_path on the
// share of the user's folder checks and is given up after kPathAnswerLimit;
// a place known not to answer is refused at once. A relative path is taken
// from the working folder.
asio::awaitable<ToolFileLook> look_at_tool_file_within(Runtime& runtime, std::filesystem::path path);

// The same look for the tool search, which runs on a blocking thread: that
// thread waits for the answer (about the limit at most). Never to be called
// on one of the runtime's workers.
ToolFileLooker guarded_tool_looker(Runtime& runtime);

}  // namespace vexa
