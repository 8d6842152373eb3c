#include "platform/LocalTime.h"

#include <time.h>

namespace platform {

std::tm LocalTime(int64_t secondsSince1970) {
    std::tm result{};
    const time_t seconds = static_cast<time_t>(secondsSince1970);
    if (localtime_r(&seconds, &result) == nullptr)
        result = std::tm{};
    return result;
}

} // namespace platform
