#pragma once

#include <string>

namespace vexa {

// The system's text for an errno value ("No such file or directory").
std::string os_text(int error_number);

}  // namespace vexa
