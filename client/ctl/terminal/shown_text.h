// Formats values for people. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace client {

/// The text that replaces a password.
inline constexpr std::string_view kHidden = "***";

/// `url` with the password of its authority hidden: "http://user:***@host". A text that is no URL,
/// such as "user:secret@host", is treated in the same way. A part before an "@" that may be a
/// password is hidden, too.
std::string withoutPassword(std::string_view url);

/// Whether `url` has a password that withoutPassword() hides.
bool hasPassword(std::string_view url);

/// kHidden instead of `password`, unless passwords are to be shown; an empty password stays empty.
std::string shownPassword(std::string_view password, bool show);

/// A span of time in its largest whole unit: "42 s", "7 min", "3 h", "12 days". A negative span is
/// "0 s".
std::string shownAge(std::int64_t seconds);

/// A point in time, in microseconds since 1970, in the machine's zone with its offset, as ISO 8601:
/// "2026-11-21T08:30:01.123+01:00", without the fraction if `milliseconds` is false.
std::string shownTime(std::int64_t microseconds, bool milliseconds);

}  // namespace client
