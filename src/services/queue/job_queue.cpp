/*
 * Keeps the in-memory side of the download queue under mutex_: the running set, the concurrency
 * limit, the install claim and pause, the quit flag and the count of cancel tasks. A channel with
 * one slot wakes the scheduler. The scheduler asks claim_filter what to skip, claims in the
 * database, then calls enter_running; workers call settle_folder and leave_running, which wakes
 * the scheduler for the next claim. The quit calls begin_shutdown and waits in wait_until_idle on
 * idle_, which leave_running and cancel_task_ended notify. folder_identity maps folder texts that
 * name one folder to one text.
 */
#include "services/queue/job_queue.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <system_error>

#include "services/download/run_job.h"
#include "services/queue/job_control.h"

namespace vexa {

// The second argument gives wake_ a buffer of one, which is what lets wake() keep one pending
// signal; an empty runner falls back to run_job.
JobQueue::JobQueue(DbPool db, asio::any_io_executor executor, std::uint64_t concurrency, JobRunner runner)
    : db_(std::move(db)),
      wake_(std::move(executor), 1),
      runner_(runner ? std::move(runner) : JobRunner(run_job)),
      max_concurrent_(clamp_concurrency(concurrency)) {}

std::size_t JobQueue::clamp_concurrency(std::uint64_t concurrency) {
    // Examples: 0 gives 1, 3 gives 3, 99 gives 5.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(concurrency, 1, 5));
}

void JobQueue::set_concurrency(std::uint64_t concurrency) {
    {
        std::lock_guard lock(mutex_);
        max_concurrent_ = clamp_concurrency(concurrency);
    }
    wake();
}

std::size_t JobQueue::max_concurrent() const {
    std::lock_guard lock(mutex_);
    return max_concurrent_;
}

bool JobQueue::claim_install() {
    std::lock_guard lock(mutex_);
    // exchange answers the old value: the first caller sees false and gets true, later callers get
    // false until release_install.
    return !std::exchange(install_claimed_, true);
}

void JobQueue::release_install() {
    std::lock_guard lock(mutex_);
    install_claimed_ = false;
}

bool JobQueue::install_claimed() const {
    std::lock_guard lock(mutex_);
    return install_claimed_;
}

tl::expected<void, std::size_t> JobQueue::pause_for_install() {
    std::lock_guard lock(mutex_);
    // Example: with two jobs running, the install is refused with 2 and the pause stays unset.
    if (!running_.empty()) return tl::unexpected(running_.size());
    paused_ = true;
    return {};
}

void JobQueue::resume_after_install() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    // The wake is sent after the lock is released, keeping mutex_ out of the channel call.
    wake();
}

bool JobQueue::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

std::size_t JobQueue::running_count() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

void JobQueue::wake() {
    // A full channel already holds the one pending wake-up.
    wake_.try_send(asio::error_code{}, true);
}

// Each receive takes the buffered wake-up, or suspends until the next try_send.
asio::awaitable<void> JobQueue::wait_for_wake() { co_await wake_.async_receive(asio::use_awaitable); }

namespace {

void sort_unique(std::vector<std::string>& texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace

std::optional<ClaimFilter> JobQueue::claim_filter() const {
    std::lock_guard lock(mutex_);
    // While paused, quitting or at the limit, no filter is made, so the scheduler claims no row at
    // all.
    if (paused_ || shutting_down_ || running_.size() >= max_concurrent_) return std::nullopt;
    ClaimFilter filter;
    for (const auto& [id, entry] : running_) {
        filter.busy_ids.push_back(id);
        filter.busy_links.push_back(entry.url);
        // A job with a known folder blocks only its (link, folder) target; one still unsettled
        // blocks its whole link, since may_start tests unsettled_links first.
        if (entry.folder)
            filter.busy_targets.push_back(JobTarget{entry.url, *entry.folder});
        else
            filter.unsettled_links.push_back(entry.url);
    }
    // Sorted and deduplicated because may_start looks entries up with binary_search.
    std::sort(filter.busy_targets.begin(), filter.busy_targets.end());
    filter.busy_targets.erase(std::unique(filter.busy_targets.begin(), filter.busy_targets.end()),
                              filter.busy_targets.end());
    sort_unique(filter.busy_links);
    sort_unique(filter.unsettled_links);
    return filter;
}

std::shared_ptr<JobControl> JobQueue::enter_running(const Job& job, std::optional<std::string> folder) {
    auto control = std::make_shared<JobControl>();
    std::lock_guard lock(mutex_);
    if (paused_ || shutting_down_) return nullptr;
    // Assigning by id replaces an older entry of the same id; that attempt's later leave_running
    // sees a different control and leaves this entry in place.
    running_[job.id] = RunningJob{control, job.url, job.output_dir, std::move(folder)};
    return control;
}

std::vector<UnsettledFolder> JobQueue::unsettled_folders() const {
    std::lock_guard lock(mutex_);
    std::vector<UnsettledFolder> unsettled;
    for (const auto& [id, entry] : running_)
        if (!entry.folder) unsettled.push_back(UnsettledFolder{id, entry.output_dir});
    return unsettled;
}

void JobQueue::settle_folder(const std::string& id, const std::string& output_dir, std::string folder) {
    std::lock_guard lock(mutex_);
    auto found = running_.find(id);
    // The output_dir check keeps an identity looked up for one folder text from settling a newer
    // attempt of the same id that writes to another folder.
    if (found != running_.end() && found->second.output_dir == output_dir)
        found->second.folder = std::move(folder);
}

void JobQueue::leave_running(const std::string& id, const JobControl& attempt) {
    {
        std::lock_guard lock(mutex_);
        auto found = running_.find(id);
        if (found != running_.end() && found->second.control.get() == &attempt) running_.erase(found);
        // Notifies even when nothing was removed; wait_until_idle rechecks its predicate, so an
        // extra notify costs only one check.
        idle_.notify_all();
    }
    wake();
}

std::shared_ptr<JobControl> JobQueue::running_control(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = running_.find(id);
    return found == running_.end() ? nullptr : found->second.control;
}

bool JobQueue::is_running(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return running_.contains(id);
}

std::vector<std::pair<std::string, std::shared_ptr<JobControl>>> JobQueue::begin_shutdown() {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    std::vector<std::pair<std::string, std::shared_ptr<JobControl>>> jobs;
    // Entries are only copied out; each stays until its worker calls leave_running.
    for (const auto& [id, entry] : running_) jobs.emplace_back(id, entry.control);
    return jobs;
}

std::vector<std::pair<std::string, std::shared_ptr<JobControl>>> JobQueue::running_jobs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::shared_ptr<JobControl>>> jobs;
    for (const auto& [id, entry] : running_) jobs.emplace_back(id, entry.control);
    return jobs;
}

bool JobQueue::shutting_down() const {
    std::lock_guard lock(mutex_);
    return shutting_down_;
}

void JobQueue::cancel_task_started() {
    std::lock_guard lock(mutex_);
    ++cancel_tasks_;
}

void JobQueue::cancel_task_ended() {
    std::lock_guard lock(mutex_);
    // Stays at zero when ended is called more often than started, so the count cannot wrap.
    if (cancel_tasks_ > 0) --cancel_tasks_;
    idle_.notify_all();
}

bool JobQueue::wait_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on every wake of the wait; false means the limit ran out with
    // entries or cancel tasks left.
    return idle_.wait_for(lock, limit, [this] { return running_.empty() && cancel_tasks_ == 0; });
}

std::string folder_identity(const std::string& folder) {
    // A folder that exists is known by what it is, so a symlink, a path
    // through "..", or a bind mount of it names the same folder.
    struct stat info {};
    // stat follows symlinks, so "/a/link" pointing to "/data/x" and "/data/x" itself give the same
    // dev:D:I.
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return fmt::format("dev:{}:{}", static_cast<std::uint64_t>(info.st_dev),
                           static_cast<std::uint64_t>(info.st_ino));
    // One that does not exist (yet) is known by its path, with the symlinks of
    // the part that exists resolved.
    std::error_code error;
    // weakly_canonical resolves the existing leading part and normalizes the rest: with link
    // pointing to /mnt/x, "/data/link/new" becomes "/mnt/x/new". On error the text is only
    // normalized lexically.
    auto path = std::filesystem::weakly_canonical(std::filesystem::path(folder), error);
    std::string text = (error ? std::filesystem::path(folder).lexically_normal() : path).string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // The dev: and path: prefixes keep an inode answer from ever equalling a path answer.
    return "path:" + text;
}

}  // namespace vexa
