// SPDX-License-Identifier: Apache-2.0
// Whether this build runs under AddressSanitizer, for the tests that are
// too slow there or leave their checks to the GCC build.
#pragma once

namespace kova {

constexpr bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

}  // namespace kova
