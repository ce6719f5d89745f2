#pragma once

namespace vexa {

// Shared state of the self-update: the release known from the last check,
// the installer downloaded in this run and the download-in-progress flag.
// Created empty by the setup hook on every start.
class UpdateManager {};

}  // namespace vexa
