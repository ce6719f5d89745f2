#pragma once

#include <string>

namespace vexa {

// Shows a desktop notification from a short-lived thread of its own; does
// nothing when the desktop has no notification service.
void show_notification(std::string summary, std::string body);

}  // namespace vexa
