/*
 * Turns an errno value into the system's message text through std::system_category.
 */
#include "infrastructure/fs/os_text.h"

#include <system_error>

namespace vexa {

std::string os_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

}  // namespace vexa
