#pragma once

// Calendar fields of a moment, in UTC or in the user's time zone, with the
// thread-safe call of each platform.

#include <ctime>

namespace varnook {

inline std::tm utcCalendar(std::time_t t) {
  std::tm fields{};
#ifdef _WIN32
  gmtime_s(&fields, &t);
#else
  gmtime_r(&t, &fields);
#endif
  return fields;
}

inline std::tm localCalendar(std::time_t t) {
  std::tm fields{};
#ifdef _WIN32
  localtime_s(&fields, &t);
#else
  localtime_r(&t, &fields);
#endif
  return fields;
}

}  // namespace varnook
