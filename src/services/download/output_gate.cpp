/*
 * Decides whether a run may write a video to a path: it first holds a reservation on the path,
 * retrying every 250 ms while reserve reports neither reserved nor another video busy, then asks
 * owner_of_name whose the name is.
 */
#include "services/download/output_gate.h"

#include <algorithm>
#include <chrono>

#include "infrastructure/runtime/backoff.h"
#include "services/jobs/name_owner.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

constexpr auto kBusyNameRecheck = std::chrono::milliseconds(250);

}  // namespace

asio::awaitable<GateVerdict> pass_output_gate(JobQueue& queue, AppHandle& app, const Job& job,
                                              const std::string& video, const std::string& real_path,
                                              const JobControl& control,
                                              const std::function<void()>& waiting) {
    auto& reservations = queue.file_reservations();
    for (bool first = true;; first = false) {
        auto outcome = reservations.reserve(real_path, job.id, video, job.files.streams);
        if (outcome == FileReservations::Outcome::other_video_busy) co_return GateVerdict::rename;
        if (outcome == FileReservations::Outcome::reserved) break;
        if (control.cancelled()) co_return GateVerdict::go;  // the run is being killed
        // The waiting callback fires only when the first try finds the path busy, so once per
        // wait.
        if (first && waiting) waiting();
        co_await sleep_for(kBusyNameRecheck);
    }

    auto owner = co_await owner_of_name(queue, app, job, video, real_path, control);
    GateVerdict verdict = GateVerdict::rename;
    if (owner == NameOwner::nobody || owner == NameOwner::this_video) verdict = GateVerdict::go;
    if (owner == NameOwner::unanswered) verdict = GateVerdict::unanswered;
    // Any verdict but go gives the reservation back so that other jobs can take the path.
    if (verdict != GateVerdict::go) reservations.release(real_path, job.id);
    co_return verdict;
}

}  // namespace vexa
