#pragma once
// The on-board time text a decoded record carries for a date and time, as a value.

#include <optional>
#include <string>

#include "decoding/date_time.h"

namespace tq3::test {

inline std::string obcTimeText(const std::optional<DateTime>& value) {
    std::string text;
    assignDateTimeText(text, value);
    return text;
}

} // namespace tq3::test
