#pragma once

#include <string>
#include <utility>
#include <vector>

#include "models/job.h"

namespace vexa {

// Writes jobs as the JSON text that write_json(to_json(job)) gives, straight
// into the caller's string: a listing of thousands of jobs builds no tree.
class JobJsonWriter {
  public:
    void append(std::string& out, const Job& job);

  private:
    // Most jobs of a list share a few option sets and progress records; their
    // text is written once per distinct value, up to a bound.
    template <class T>
    const std::string& text_of(std::vector<std::pair<T, std::string>>& known, const T& value);

    std::vector<std::pair<DownloadOptions, std::string>> options_;
    std::vector<std::pair<JobProgress, std::string>> progress_;
    std::string scratch_;
};

}  // namespace vexa
