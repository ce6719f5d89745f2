#pragma once

// What vexa-child-guard and the program that starts it agree on: the
// descriptors the guard is handed and what it says on its start report.
// Shared by both sides; the C library's types only.
namespace vexa::child_guard {

// The write end of the start report: an errno value when the program cannot
// start, and the end of the file (closed by the program's exec) once it runs.
inline constexpr int kReportFd = 3;

// When open, the folder the program runs in. The guard enters it in its own
// child, just before the program's exec, so that a folder on a mount that
// does not answer holds that child only.
inline constexpr int kFolderFd = 4;

// Said on the start report once the child is in its folder. No errno value is
// negative, so it reads as no failure.
inline constexpr int kFolderEntered = -1;

}  // namespace vexa::child_guard
