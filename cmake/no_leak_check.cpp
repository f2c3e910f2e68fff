// SPDX-License-Identifier: Apache-2.0
// Linked into the window programs of the sanitizer build only. The X and
// D-Bus libraries that SDL loads keep memory until exit, and LeakSanitizer
// would fail every window test for it; the headless tests check our own
// code for leaks, and AddressSanitizer's other checks stay on here.
extern "C" int __lsan_is_turned_off() { return 1; }
