#pragma once
#include <cstdint>
#include <string>

namespace platform {

/// The operating system's own words for what a code of SystemError (platform/FileSystem.h)
/// stands for ("No space left on device"), as the logs name a failed operation; "system error
/// <code>" for a code without one.
std::string DescribeSystemError(uint32_t code);

} // namespace platform
