#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "infrastructure/process/unique_fd.h"

namespace vexa::test_support {

// A FIFO that a fake tool waits on (`read line < FIFO`) until the test lets
// it go. A release before the tool opens the FIFO is kept for it: the hold
// keeps a writing end open, so the line stays in the FIFO. When the hold
// goes, every tool still waiting on it goes on (it reads the end of input).
class FifoHold {
  public:
    explicit FifoHold(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
    }
    ~FifoHold() {
        // Opening a writing end wakes a tool that waits to open it; closing
        // the last one then gives it the end of input.
        if (!writer_) writer_.reset(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    }

    FifoHold(const FifoHold&) = delete;
    FifoHold& operator=(const FifoHold&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Lets one waiting (or the next) reader of a line go on.
    void release() {
        if (!writer_) writer_.reset(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
        if (!writer_ || ::write(writer_.get(), "go\n", 3) != 3)
            throw std::runtime_error("cannot release " + path_.string());
    }

  private:
    std::filesystem::path path_;
    UniqueFd writer_;
};

}  // namespace vexa::test_support
