#pragma once
// The station's fields as a user gives them, on tq3-cli's command line (--callsign, --latitude,
// --longitude, --norad) or in conf.ini (CALLSIGN, LATITUDE, LONGITUDE, NORAD_ID): one rule each.

#include <optional>
#include <string>
#include <string_view>

namespace tq3 {

// A field as read: its value, or, when the text is refused, what the field takes
// ("decimal degrees from -90 to 90"), for a message saying the text is not that.
template <typename T> struct StationField {
    std::optional<T> value;
    std::string refusal; // empty when read
};

// Letters, digits, '-' and '/', 1 to 20 of them, beginning and ending with a letter or digit
// ("DL0TQ3", "DL/G4ABC/P", "DL0TQ3-11"); upper-cased.
StationField<std::string> readCallsign(std::string_view text);
// Decimal degrees: a sign, digits and a fraction ("52.52", "-13.405", "+7", ".5"), no
// exponent; north positive, -90 to 90.
StationField<double> readLatitude(std::string_view text);
// Decimal degrees as for the latitude; east positive, -180 to 180.
StationField<double> readLongitude(std::string_view text);
// A NORAD catalogue number: 1 to 9 digits (the catalogue grows past five), not 0; leading
// zeros dropped ("00042" is 42).
StationField<std::string> readNoradId(std::string_view text);
// The outbox's name of the station: letters, digits and "-_./", 1 to 64 of them, as written.
StationField<std::string> readStationName(std::string_view text);
// The antenna's height above sea level in metres: a decimal number from -500 to 9000.
StationField<double> readAltitude(std::string_view text);
// A SiDS server's address: http:// or https://, a server named, no blanks or control bytes.
StationField<std::string> readUploadUrl(std::string_view text);

} // namespace tq3
