#pragma once
// The Linux backend's icon: an ICO file whose images are PNG, behind
// LoadIconImages. Backend code and its tests only. Any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Resources.h"

namespace platform {

// The images of the ICO file in [data, data + size), largest first (images of
// one size in file order); images that cannot be decoded are left out.
std::vector<IconImage> DecodeIconFile(const std::uint8_t* data, std::size_t size);

}  // namespace platform
