#pragma once

#include <chrono>
#include <memory>

namespace vexa {

class AppHandle;
class JobQueue;
class Runtime;

// Flags every running job, kills its recorded yt-dlp process group and starts
// a task per job that stores it as cancelled. Waits for none of those tasks
// and emits no event; the entries stay until their workers end.
void cancel_all_jobs(const std::shared_ptr<JobQueue>& queue, Runtime& runtime);

// How long the quit waits for the running jobs to end.
inline constexpr std::chrono::milliseconds kQuitWaitLimit{5000};

// The quit's share of the queue: no claim or new running entry from now on,
// every running job cancelled, then a wait of at most `limit` until every
// worker has ended (and so every child has been reaped) and every cancel is
// stored. Answers whether that was reached in time. Blocks the caller: run it
// on the main thread, never on a runtime worker.
bool stop_jobs_for_quit(const std::shared_ptr<JobQueue>& queue, Runtime& runtime,
                        std::chrono::milliseconds limit = kQuitWaitLimit);

// The queue's part of ending the program, when the queue exists.
void stop_jobs_for_quit(AppHandle& app);

}  // namespace vexa
