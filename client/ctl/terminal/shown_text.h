// How values are shown to people. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace client {

/// What stands in the place of a password.
inline constexpr std::string_view kHidden = "***";

/// `url` with the password of its authority hidden: "http://user:***@host". A text that is no URL,
/// as "user:secret@host", is treated alike. Where it is not clear whether what stands before an "@"
/// is a password, it is hidden, too.
std::string withoutPassword(std::string_view url);

/// Whether `url` has a password that withoutPassword() hides.
bool hasPassword(std::string_view url);

/// `password` as kHidden, unless it is to be shown; an empty one as it is.
std::string shownPassword(std::string_view password, bool show);

/// A span of time in its largest whole unit: "42 s", "7 min", "3 h", "12 days". Nothing lies in the
/// future for long: a negative span is "0 s".
std::string shownAge(std::int64_t seconds);

/// A point in time, in microseconds since 1970, in the machine's zone with its offset, as ISO 8601:
/// "2026-11-21T08:30:01.123+01:00", without the fraction where `milliseconds` is false.
std::string shownTime(std::int64_t microseconds, bool milliseconds);

}  // namespace client
