// Formats values for people. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace client {

/// The text that replaces a password.
inline constexpr std::string_view kHidden = "***";

/// `url` with a hidden password in its authority: "http://user:***@host". Also hides a part before
/// an "@" that may be a password, for example in "user:secret@host", which is not a URL.
std::string withoutPassword(std::string_view url);

/// Whether `url` has a password that withoutPassword() hides.
bool hasPassword(std::string_view url);

/// Returns `password` if `show` is true or if it is empty; else kHidden.
std::string shownPassword(std::string_view password, bool show);

/// A span of time in its largest whole unit: "42 s", "7 min", "3 h", "12 days". A negative span is
/// "0 s".
std::string shownAge(std::int64_t seconds);

/// A time in ISO 8601, in the machine's zone with its offset: "2026-11-21T08:30:01.123+01:00".
/// `microseconds` count from 1970. If `milliseconds` is false, the text has no fraction.
std::string shownTime(std::int64_t microseconds, bool milliseconds);

}  // namespace client
