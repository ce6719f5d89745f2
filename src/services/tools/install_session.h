#pragma once

#include <cstddef>
#include <memory>
#include <tl/expected.hpp>

namespace vexa {

class JobQueue;

// Why an install may not start now.
struct InstallRefusal {
    // Jobs that are running; 0 when the refusal is another install in progress.
    std::size_t running_jobs = 0;
    bool other_install = false;
};

// One tool install holding the download queue. Installs run one at a time
// (two would share the pause, and the first to end would lift it under the
// other). The pause is lifted, and the scheduler woken once, when the session
// ends or is dropped, on every way out including an exception.
class InstallSession {
  public:
    static tl::expected<InstallSession, InstallRefusal> begin(std::shared_ptr<JobQueue> queue);

    InstallSession(InstallSession&& other) noexcept;
    InstallSession& operator=(InstallSession&&) = delete;
    ~InstallSession();

    // Lifts the pause now (the ffmpeg install does so before saving its setting).
    void end();

  private:
    explicit InstallSession(std::shared_ptr<JobQueue> queue);

    std::shared_ptr<JobQueue> queue_;
};

}  // namespace vexa
