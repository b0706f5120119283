/*
 * Turns tq3-cli's arguments into CliOptions or an exit status with CLI11. addCommands registers
 * the top-level batch and live options and the archive, fetch, predict and tle commands. Values
 * are bound straight into CliOptions, or into OptionTexts that become options only after the
 * parse, and Commands keeps the CLI11 handles so later steps can tell which command was named.
 * parseCliArgs runs parseArguments (help, version and usage faults end there), converts the texts
 * and fills untyped options from the station configuration. It then checks the named command's
 * options as a whole. Usage faults exit 2, except under archive check, which exits 3 and prints an
 * UNKNOWN status line.
 */
#include "app/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <type_traits>

#include "app/cli_configuration.h"
#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "exchange/station_fields.h"
#include "mqtt/mqtt_target.h"
#include "network/url_text.h"
#include "places/user_places.h"
#include "sources/link_transport.h"
#include "station/station_configuration.h"

namespace tq3 {

namespace {
// Its own line breaks are kept when the help shows it, since make_usage passes it through wrapped.
constexpr const char* kDescription =
    "Decodes TQ-3 telemetry from KISS capture files and SatNOGS exports, or live from a KISS\n"
    "server, and writes the records of one frame type as CSV (';'-separated, CR LF) to\n"
    "standard output or FILE.";

// In the help, configurationHelp's text follows this after a blank line (see addCommands).
constexpr const char* kFooter =
    "Inputs are read in the order given; - is standard input. A name ending in .csv is read\n"
    "as a SatNOGS export, one ending in .json as the SatNOGS DB's JSON, one ending in .kss as\n"
    "a KISS capture; any other input (a pipe, /dev/stdin, -) as its first bytes tell (a JSON\n"
    "list or object: the DB's JSON; other text: an export), unless --format names it.\n"
    "Beacon texts, SatNOGS counts, live frame lines, warnings and a closing summary go to\n"
    "standard error.\n"
    "\n"
    "Exit status:\n"
    "  0      done; a live session stopped by SIGINT or SIGTERM\n"
    "  1      an input or the output failed; a live session could not take frames (a start-up\n"
    "         check of the capture folder, the archive or the serial device failed), lost its\n"
    "         link without --reconnect, or frames were not captured or archived: worth trying\n"
    "         again\n"
    "  2      bad usage or a faulty configuration: trying again cannot help\n"
    "  128+N  signal N ended a batch export (the old FILE is kept)\n";

// Shown both beside archive in tq3-cli's command list, where entry flattens it, and at the head of
// archive's own help.
constexpr const char* kArchiveDescription =
    "The mission archive: every telemetry frame kept once, with its earliest reception; "
    "import, export, sources, passes, the monitoring check and upload of the station's own "
    "receptions (tq3-cli archive --help).";

constexpr const char* kCheckFooter =
    "DB is an archive file (SQLite) or a postgresql:// URL; by default archive.sqlite in the\n"
    "user's data directory ($XDG_DATA_HOME/tq3, else ~/.local/share/tq3). FILE defaults to\n"
    "limits.ini beside conf.ini (beside the program, else $XDG_CONFIG_HOME/tq3); without one\n"
    "\"Battery Voltage\" is judged against the satellite's own thresholds.\n"
    "\n"
    "The first line of standard output is the status (TQ3 OK|WARNING|CRITICAL|UNKNOWN - ...),\n"
    "naming the worst channel, its value, the limit and the time; details follow.\n"
    "\n"
    "Exit status (the monitoring-plugin convention):\n"
    "  0      OK: every record judged lies within its limits\n"
    "  1      WARNING: a record beyond a yellow limit, none beyond a red one\n"
    "  2      CRITICAL: a record beyond a red limit\n"
    "  3      UNKNOWN: no record to judge, the archive or the limits file unreadable, or bad\n"
    "         usage\n";

// An archive command's help ends with where its DB is and the exit statuses; what makes it
// exit 1 is its own (failures: the text after "1", its lines laid out for the column).
std::string archiveFooter(const char* failures) {
    // failures is spliced in after the "1" column. Each failures text ends in a newline and
    // indents its further lines by nine blanks to stay in that column, as kImportFailures does.
    return std::string("DB is an archive file (SQLite) or a postgresql:// URL; by default "
                       "archive.sqlite in the\n"
                       "user's data directory ($XDG_DATA_HOME/tq3, else ~/.local/share/tq3).\n"
                       "\n"
                       "Exit status:\n"
                       "  0      done\n"
                       "  1      ") +
           failures + "  2      bad usage or a faulty configuration\n";
}

// The failure line of archive's own help, which names no single command's failures.
constexpr const char* kArchiveFailures = "the command failed (each command's help says when)\n";
constexpr const char* kImportFailures =
    "an input could not be read, the archive could not keep a frame, or no input\n"
    "         held a TQ-3 telemetry frame\n";
// export, sources and outbox: the archive read, the answer written.
constexpr const char* kListingFailures =
    "the archive could not be opened or read, or the output could not be written\n";
constexpr const char* kPassesFailures =
    "the archive could not be opened or read, the limits file could not be read, or\n"
    "         the output could not be written\n";
constexpr const char* kUploadFailures =
    "the archive or an own recording failed, or a reception was refused or stayed\n"
    "         unsent (the server away, throttling or refusing the token: it waits for the\n"
    "         next run)\n";

constexpr const char* kTimeHelp =
    "UTC time, ISO 8601: 2022-02-05, 2022-02-05T12:40, '2022-02-05 12:40:00.250', with Z or an "
    "offset such as +02:00 (converted to UTC); both ends included";

// The numbers here (10 s apart, 120 s, 5 waits a page, 48 h) are written out as text and match
// FetchPacing's defaults; they are not read from them.
constexpr const char* kFetchFooter =
    "API is a telemetry endpoint of the SatNOGS DB's API; by default\n"
    "https://db.satnogs.org/api/telemetry/. Pages are followed through their next links or\n"
    "Link headers (on API's server only; a redirect elsewhere is not followed either), asked\n"
    "10 s apart (the DB's rate: 6 a minute); an answer 503, or 429 with Retry-After, is waited\n"
    "out as it asks (at most 120 s, 5 times a page), a 429 naming no wait ends the run. Each\n"
    "page is archived as it arrives, and each reception keeps its observer and station as its\n"
    "source (\"SatNOGS DB: CALL-LOCATOR, station N\"). The archive keeps a fetch mark per API\n"
    "and NORAD ID that moves only when a run completes: without --since, a run starts 48 h\n"
    "below it, or where a run that did not complete began, or (no mark) at the beginning.\n"
    "The API token is read from FILE (which group and others may not change), else from the\n"
    "environment variable TQ3_SATNOGS_TOKEN; it is sent to API's server only, as\n"
    "\"Authorization: Token ...\", and never shown. DB is as for tq3-cli archive.\n"
    "\n"
    "Exit status:\n"
    "  0      done (also when --max-pages ended the run)\n"
    "  1      a page could not be fetched, read or archived, or the server throttles reads\n"
    "         (the pages before it are kept)\n"
    "  2      bad usage\n";

constexpr const char* kTleFooter =
    "URL is by default the public GP service's element set of the satellite in the two-line\n"
    "form (https://celestrak.org/NORAD/elements/gp.php?CATNR=ID&FORMAT=TLE); any answer in\n"
    "the two- or three-line form will do, of one satellite or many. The set of the satellite ID\n"
    "is kept in $STATE_DIRECTORY/tle/ID.tle under a service manager, else in\n"
    "$XDG_DATA_HOME/tq3/tle/ID.tle (else ~/.local/share/tq3/tle/ID.tle), replaced whole, and\n"
    "only when the answer holds a readable set of it. An element set more than 14 days from\n"
    "now is warned about wherever it is used.\n"
    "\n"
    "Exit status:\n"
    "  0      done\n"
    "  1      no answer, an answer other than 200, no readable set of the satellite in it, or\n"
    "         the set could not be kept (the one kept before stays)\n"
    "  2      bad usage or a faulty configuration\n";

// Help in the GNU layout (help2man reads it for the manual page): usage lines, the
// description, then each option with its text wrapped beside it.
class CliFormatter : public CLI::Formatter {
public:
    // Picks the usage lines by the command's name alone. "tle" and its "update" share one text,
    // and any name not listed gets tq3-cli's own lines. The second argument, CLI11's own usage
    // name, is not used.
    std::string make_usage(const CLI::App* app, std::string) const override {
        const std::string name = app->get_name();
        std::string usage;
        if (name == "archive")
            usage = "Usage: tq3-cli archive import [OPTION]... INPUT...\n"
                    "  or:  tq3-cli archive export [OPTION]...\n"
                    "  or:  tq3-cli archive sources [OPTION]...\n"
                    "  or:  tq3-cli archive passes [OPTION]...\n"
                    "  or:  tq3-cli archive check [OPTION]...\n"
                    "  or:  tq3-cli archive upload --upload URL --callsign CALL --latitude DEG\n"
                    "         --longitude DEG --norad ID [OPTION]...\n"
                    "  or:  tq3-cli archive outbox [OPTION]...\n";
        else if (name == "sources")
            usage = "Usage: tq3-cli archive sources [OPTION]...\n";
        else if (name == "fetch")
            usage = "Usage: tq3-cli fetch --norad ID [OPTION]...\n";
        else if (name == "passes")
            usage = "Usage: tq3-cli archive passes [OPTION]...\n";
        else if (name == "check")
            usage = "Usage: tq3-cli archive check [OPTION]...\n";
        else if (name == "upload")
            usage = "Usage: tq3-cli archive upload --upload URL --callsign CALL --latitude DEG\n"
                    "         --longitude DEG --norad ID [--own FILE]... [OPTION]...\n";
        else if (name == "outbox")
            usage = "Usage: tq3-cli archive outbox [OPTION]...\n";
        else if (name == "import")
            usage = "Usage: tq3-cli archive import [OPTION]... INPUT...\n";
        else if (name == "export")
            usage = "Usage: tq3-cli archive export [OPTION]...\n";
        else if (name == "tle" || name == "update")
            usage = "Usage: tq3-cli tle update [--norad ID] [OPTION]... [URL]\n";
        else if (name == "predict")
            usage = "Usage: tq3-cli predict --latitude DEG --longitude DEG [OPTION]...\n";
        else
            // One line each: the manual page's synopsis takes the usage lines as they are.
            usage = "Usage: tq3-cli [OPTION]... INPUT...\n"
                    "  or:  tq3-cli --live HOST:PORT [OPTION]...\n"
                    "  or:  tq3-cli --live PATH [--baud N] [OPTION]...\n"
                    "  or:  tq3-cli --live [--config FILE] [OPTION]...\n"
                    "  or:  tq3-cli archive import|export|sources|passes|check|upload|outbox "
                    "[OPTION]...\n"
                    "  or:  tq3-cli fetch --norad ID [OPTION]...\n"
                    "  or:  tq3-cli tle update [--norad ID] [OPTION]... [URL]\n"
                    "  or:  tq3-cli predict --latitude DEG --longitude DEG [OPTION]...\n";
        // The description follows the usage after a blank line. make_description returns nothing,
        // so the description is not printed twice.
        return usage + "\n" + wrapped(app->get_description()) + "\n";
    }
    std::string make_description(const CLI::App*) const override { return {}; }
    // No positionals section is printed; INPUT and URL are named in the usage lines.
    std::string make_positionals(const CLI::App*) const override { return {}; }
    // Short names come first with one dash, then long names with two, then the option text, as in
    // "-t, --type 1|2" for the frame type.
    std::string make_option(const CLI::Option* option, bool) const override {
        std::string names;
        for (const std::string& shortName : option->get_snames())
            names += (names.empty() ? "-" : ", -") + shortName;
        for (const std::string& longName : option->get_lnames())
            names += (names.empty() ? "--" : ", --") + longName;
        if (!option->get_option_text().empty()) names += " " + option->get_option_text();
        return entry(names, option->get_description());
    }
    std::string make_subcommand(const CLI::App* command) const override {
        return entry(command->get_name(), command->get_description());
    }

private:
    // A description at the head of a help: its own lines kept, each wrapped at 92 columns.
    static std::string wrapped(const std::string& text) {
        // Words are split at blanks and newlines. A word that would pass column 92 starts a new
        // line, and a newline in the text always ends one. A line of 88 columns followed by a
        // 5-letter word would reach 94, so the word goes below. A word longer than 92 columns
        // still goes out unbroken, on a line of its own.
        constexpr std::size_t kWidth = 92;
        std::string result;
        std::size_t lineLength = 0;
        // The bound is <= so that the text after the last separator is taken as a word too; at
        // moves one past each separator.
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
            const std::string word = text.substr(at, end - at);
            if (lineLength > 0 && lineLength + 1 + word.size() > kWidth) {
                result += '\n';
                lineLength = 0;
            } else if (lineLength > 0) {
                result += ' ';
                ++lineLength;
            }
            result += word;
            lineLength += word.size();
            if (end < text.size() && text[end] == '\n') {
                result += '\n';
                lineLength = 0;
            }
            at = end + 1;
        }
        return result;
    }
    // "  NAME   text" with the text wrapped at kWidth in a column of its own; the text's own
    // line breaks (a description laid out for its command's help) wrap like blanks here.
    static std::string entry(const std::string& name, std::string text) {
        // The text starts at column 24 and wraps at 92. A name longer than 22 columns with its
        // indent gets a line to itself. "  -t, --type 1|2" is 16 columns, so it is padded to 24. "
        // --mqtt-password-file FILE" is 27, so its text begins on the next line.
        constexpr std::size_t kColumn = 24, kWidth = 92;
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::string result = "  " + name;
        if (result.size() + 2 > kColumn)
            result += "\n" + std::string(kColumn, ' ');
        else
            result.resize(kColumn, ' ');
        std::size_t lineLength = kColumn;
        bool first = true;
        // The first word is placed without a width check, so it always lands beside the name. Each
        // later word that would pass column 92 moves to a new line indented to column 24.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            const std::string word = text.substr(at, end - at);
            at = end + 1;
            if (!first && lineLength + 1 + word.size() > kWidth) {
                result += "\n" + std::string(kColumn, ' ');
                lineLength = kColumn;
            } else if (!first) {
                result += ' ';
                ++lineLength;
            }
            result += word;
            lineLength += word.size();
            first = false;
        }
        return result + "\n";
    }
};

// Splits HOST:PORT ([v6::address]:PORT too); false when it is not that.
bool parseEndpoint(const std::string& text, std::string& host, int& port) {
    // The last colon splits the host from the port, so "[::1]:8001" gives host "::1" once the
    // brackets are stripped. ":8001", which has no host, is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string digits = text.substr(colon + 1);
    // At most five digits keeps stoi in range. "99999" is read but then refused by the 1 to 65535
    // bound, and so is "0".
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return false;
    port = std::stoi(digits);
    return port >= 1 && port <= 65535;
}

// Only the exact texts "1" and "2" pass, so "01" is refused. An empty string from a validator
// means the value is accepted, and the empty second argument gives CLI11 no description to show
// for it.
CLI::Validator frameTypeCheck() {
    return CLI::Validator(
        [](std::string& value) {
            return value == "1" || value == "2" ? std::string{}
                                                : "takes 1 or 2, not '" + value + "'";
        },
        "");
}

// parseCliArgs maps these texts to InputKind after the parse; "auto" leaves CliOptions::format as
// it was.
CLI::Validator formatCheck() {
    return CLI::Validator(
        [](std::string& value) {
            return value == "kiss" || value == "satnogs" || value == "json" || value == "auto"
                       ? std::string{}
                       : "takes kiss, satnogs, json or auto, not '" + value + "'";
        },
        "");
}

// Uses the same parser that later turns the text into milliseconds. That is why readTimeRange,
// predictOptions and archiveCommandOptions can dereference parseUtcInstant's result without a
// check.
CLI::Validator instantCheck() {
    return CLI::Validator(
        [](std::string& value) {
            return parseUtcInstant(value) ? std::string{}
                                          : "takes an ISO 8601 time such as 2022-02-05 or "
                                            "2022-02-05T12:40Z, not '" +
                                                value + "'";
        },
        "");
}

CLI::Validator gapCheck() {
    return CLI::Validator(
        [](std::string& value) {
            char* end = nullptr;
            const double minutes = std::strtod(value.c_str(), &end);
            // strtod must consume the whole text, so "30" and "2.5" pass and "30m" does not.
            // 525,600 minutes is 365 days.
            const bool number = !value.empty() && end == value.c_str() + value.size();
            return number && minutes > 0 && minutes <= 525'600
                       ? std::string{}
                       : "takes minutes, a number above 0 (up to a year), not '" + value + "'";
        },
        "");
}

// A station field, read by its one rule (the same as conf.ini's); a refusal says what the
// option takes, with note after it. A callsign or number is kept as read (upper case, no
// leading zeros): the option is to be transformed by it.
template <typename T>
CLI::Validator stationFieldCheck(StationField<T> (*read)(std::string_view),
                                 const std::string& note = {}) {
    // The reader's refusal forms the message, for example "takes " + refusal + " (north
    // positive)". When T is std::string, the read form replaces the typed text. The options that
    // want that rewrite add this validator with transform(), as --callsign and --norad do.
    return CLI::Validator(
        [read, note](std::string& value) {
            const StationField<T> field = read(value);
            if (!field.value) return "takes " + field.refusal + note + ", not '" + value + "'";
            if constexpr (std::is_same_v<T, std::string>) value = *field.value;
            return std::string{};
        },
        "");
}

// Why value is no http:// or https:// URL of a server that a request can go to; empty when it is
// one. what: the URL's kind in the refusal.
std::string webUrlFault(const std::string& value, const std::string& what) {
    const bool web = value.starts_with("http://") || value.starts_with("https://");
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
    });
    if (!web || !plain) return "takes " + what + ", not '" + shownUrl(value) + "'";
    if (urlOrigin(value).empty()) return shownUrl(value) + " names no server";
    return {};
}

CLI::Validator uploadUrlCheck() {
    return CLI::Validator(
        [](std::string& value) {
            return webUrlFault(value, "the http:// or https:// address of a SiDS server");
        },
        "");
}

// A station's name in the outbox, by the one rule of the configuration's STATION too.
CLI::Validator stationNameCheck() {
    // The name is judged but never rewritten, by the same reader the configuration's STATION goes
    // through.
    return CLI::Validator(
        [](std::string& value) {
            const StationField<std::string> name = readStationName(value);
            return name.value ? std::string{} : "takes " + name.refusal + ", not '" + value + "'";
        },
        "");
}

// The station fields of an upload: --upload URL --callsign --latitude --longitude --norad,
// and the outbox's name of the station (--station).
struct UploadOptionTexts {
    // The degrees stay text until uploadFault converts them, and only once an upload is known to
    // be wanted.
    std::string latitude, longitude;
    CLI::Option* upload = nullptr;
    std::vector<CLI::Option*> station; // callsign, latitude, longitude, norad
    CLI::Option* stationName = nullptr;
};
// Binds --upload and the station fields. Callsign and NORAD number are rewritten to their read
// form; the degrees are only checked, into texts. Callers add needs() on the handles kept in texts
// where the options depend on --live.
void addUploadOptions(CLI::App& app, CliOptions& o, UploadOptionTexts& texts,
                      const std::string& uploadHelp) {
    texts.upload = app.add_option("--upload", o.uploadUrl, uploadHelp)
                       ->option_text("URL")
                       ->check(uploadUrlCheck());
    // uploadFault walks this vector in this order, so a missing field is named as callsign,
    // latitude, longitude, then norad.
    texts.station = {
        app.add_option("--callsign", o.callsign, "with --upload: the station's callsign")
            ->option_text("CALL")
            ->transform(stationFieldCheck(readCallsign)),
        app.add_option("--latitude", texts.latitude,
                       "with --upload: the station's latitude, decimal degrees, north positive")
            ->option_text("DEG")
            ->check(stationFieldCheck(readLatitude, " (north positive)")),
        app.add_option("--longitude", texts.longitude,
                       "with --upload: the station's longitude, decimal degrees, east positive")
            ->option_text("DEG")
            ->check(stationFieldCheck(readLongitude, " (east positive)")),
        app.add_option("--norad", o.noradId,
                       "with --upload: the NORAD catalogue number the frames are filed under "
                       "(TQ-3 has no fixed one: no default)")
            ->option_text("ID")
            ->transform(stationFieldCheck(readNoradId))};
    // uploadFault refuses --station unless --upload or --mqtt goes with it.
    texts.stationName =
        app.add_option("--station", o.stationName,
                       "with --upload: the name the archive's outbox keeps this station's own "
                       "receptions under (default: the callsign); each station posts only its own")
            ->option_text("NAME")
            ->check(stationNameCheck());
}

// What is missing for an upload, or nothing; fills the station's degrees. configured: the
// options the configuration filled.
std::optional<std::string> uploadFault(CliOptions& o, const UploadOptionTexts& texts,
                                       const std::set<std::string>& configured) {
    // An option counts as given when it was typed, or when the configuration filled it; configured
    // is matched against the option's CLI11 name.
    const auto given = [&configured](const CLI::Option* option) {
        return option->count() > 0 || configured.contains(option->get_name());
    };
    // No upload is wanted here. A station field typed on its own is a fault, but one the
    // configuration filled is let be, since only count() is asked. --station may also serve the
    // MQTT feed.
    if (!given(texts.upload)) {
        for (const CLI::Option* option : texts.station)
            if (option->count() > 0) return option->get_name() + " goes with --upload";
        if (texts.stationName->count() > 0 && o.mqttUrl.empty())
            return "--station goes with --upload or --mqtt";
        return std::nullopt;
    }
    // With an upload, each of the four station fields must be given. The message names whichever
    // side asked for the upload: the typed --upload or the configuration's UPLOAD_URL.
    for (const CLI::Option* option : texts.station)
        if (!given(option))
            return (texts.upload->count() > 0 ? "--upload" : "the configuration's UPLOAD_URL") +
                   std::string(" needs ") + option->get_name() +
                   " (each upload names the station's callsign, position and the NORAD number)";
    // Only typed degrees are converted here. Their check already passed, so the dereference holds.
    // Degrees the configuration gave are left as they are.
    if (!texts.latitude.empty()) o.latitudeDeg = *readLatitude(texts.latitude).value;
    if (!texts.longitude.empty()) o.longitudeDeg = *readLongitude(texts.longitude).value;
    return std::nullopt;
}

// The text of a CLI11 parse error as one line naming the fault.
std::string faultOf(const CLI::ParseError& error) {
    // Flattens the message to one line and splits it at its first ": "; a text without that
    // separator is returned whole. A missing value becomes "NAME needs a value", and a validator's
    // refusal is joined to the option's name with a blank.
    std::string text = error.what();
    std::replace(text.begin(), text.end(), '\n', ' ');
    const auto colon = text.find(": ");
    if (colon == std::string::npos) return text;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) &&
        text.find(" missing") != std::string::npos)
        return text.substr(0, colon) + " needs a value";
    if (dynamic_cast<const CLI::ValidationError*>(&error))
        return text.substr(0, colon) + " " + text.substr(colon + 2); // "--type takes 1 or 2"
    // For leftover arguments, the text after the separator is the extra itself. A dash-led word
    // other than "-" is named as an unknown option; anything else, "-" included, is an unexpected
    // argument.
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        const std::string extra = text.substr(colon + 2);
        return extra.starts_with("-") && extra != "-" ? "unknown option " + extra
                                                      : "unexpected argument '" + extra + "'";
    }
    return text;
}

// Status 2 is what the help lists as bad usage.
int usageError(std::ostream& err, const std::string& fault, const std::string& helpCommand) {
    err << "tq3-cli: " << fault << " (try '" << helpCommand << "')\n";
    return 2;
}

// A name given twice for the one output, or an input as an output: never written over.
std::optional<std::string> outputClash(const CliOptions& options) {
    // Two names are the same output when their texts match, or when std::filesystem::equivalent
    // finds one file behind both. With the error_code form, a file that does not exist yet
    // compares unequal instead of throwing.
    const auto same = [](const std::string& a, const std::string& b) {
        std::error_code ignored;
        return a == b || std::filesystem::equivalent(a, b, ignored);
    };
    // Once parseCliArgs has cleared "-o -", an empty outputPath is standard output. So -o left out
    // or given as -, together with --type2-out -, also clash.
    const bool bothStdout = options.outputPath.empty() && options.type2OutputPath == "-";
    if (!options.type2OutputPath.empty() &&
        (bothStdout ||
         (!options.outputPath.empty() && same(options.outputPath, options.type2OutputPath))))
        return "-o and --type2-out name the same output";
    return std::nullopt;
}
// The output of flag that names the SQLite archive or its -wal, -shm or -journal: writing it
// would destroy the archive. Empty when none does.
std::optional<std::string> outputOverArchive(const CliOptions& o) {
    // When both outputs name the archive, -o is the one reported.
    for (const auto& [flag, path] : {std::pair<const char*, const std::string&>{"-o", o.outputPath},
                                     {"--type2-out", o.type2OutputPath}})
        if (namesArchiveFile(path, o.archiveLocation))
            return std::string(flag) + " " + path + " names the archive; it is never written over";
    return std::nullopt;
}
} // namespace

std::optional<std::int64_t> parseUtcInstant(std::string_view text) {
    // The time part is optional, and a zone may follow only a time: Z, UTC with or without a
    // leading blank, ±HH, ±HHMM or ±HH:MM. So "2022-02-05Z" does not match. Seconds may carry up
    // to nine fraction digits after "." or ",".
    static const std::regex form(
        R"(^(\d{4}-\d{2}-\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)"
        R"((Z|z| ?UTC|([+-])(\d{2})(?::?(\d{2}))?)?)?$)");
    std::cmatch m;
    if (!std::regex_match(text.begin(), text.end(), m, form)) return std::nullopt;
    // Groups 1 to 9 are: date, hour, minute, second, fraction, whole zone, offset sign, offset
    // hours, offset minutes.
    const auto part = [&m](int i) { return m[i].matched ? m[i].str() : std::string{}; };
    // For example, ".25" gives "250", ".1234" gives "123", and no fraction gives "000".
    const std::string fraction = (part(5) + "000").substr(0, 3); // ms; finer digits dropped
    // A missing hour, minute or second becomes 00, so "2022-02-05" is read as "2022-02-05
    // 00:00:00.000".
    const std::string normal = part(1) + " " + (m[2].matched ? part(2) : "00") + ":" +
                               (m[3].matched ? part(3) : "00") + ":" +
                               (m[4].matched ? part(4) : "00") + "." + fraction;
    // Whatever parseReceptionInstant cannot read, returned as kNoInstant, refuses the whole text.
    const std::int64_t instant = parseReceptionInstant(normal);
    if (instant == kNoInstant) return std::nullopt;
    std::int64_t offsetMinutes = 0;
    // For example, "2022-02-05T12:40+02:00" gives offsetMinutes 120, so 7,200,000 ms are
    // subtracted and the instant is 10:40 UTC. A "-" offset adds instead.
    if (m[7].matched) {
        const int hours = std::stoi(part(8));
        const int minutes = m[9].matched ? std::stoi(part(9)) : 0;
        // "+24:00" or "+02:60" is refused. An offset of hours alone, such as "+02", has zero
        // minutes.
        if (hours > 23 || minutes > 59) return std::nullopt;
        offsetMinutes = (hours * 60 + minutes) * (part(7) == "-" ? -1 : 1);
    }
    // Local time = UTC + offset.
    return instant - offsetMinutes * 60'000;
}

namespace {
// Texts the options are read into that become CliOptions only after the parse.
struct OptionTexts {
    // "auto" leaves CliOptions::format as it is; any other text sets it after the parse.
    std::string format = "auto";
    // quiet and verbose become CliOptions::verbosity: -1 with --quiet, otherwise verbose.
    bool quiet = false;
    int verbose = 0;
    std::string from, to; // archive export, passes, check
    std::string since, until; // fetch
};

// tq3-cli's commands as CLI11 holds them, to tell which one a command line names.
struct Commands {
    // addCommands sets every handle before any method below runs, and each method dereferences
    // them.
    CLI::App* archive = nullptr;
    CLI::App* import = nullptr;
    CLI::App* exporter = nullptr;
    CLI::App* passes = nullptr;
    CLI::App* checker = nullptr;
    CLI::App* sources = nullptr;
    CLI::App* fetch = nullptr;
    CLI::App* uploader = nullptr;
    CLI::App* outbox = nullptr;
    CLI::App* predict = nullptr;
    CLI::App* tle = nullptr;
    CLI::App* tleUpdate = nullptr;
    CLI::Option* baud = nullptr; // tq3-cli --live PATH --baud N
    CLI::Option* live = nullptr; // --live, with or without its endpoint
    UploadOptionTexts liveUpload, archiveUpload;
    std::set<std::string> configured; // the options the configuration filled

    // The innermost command named: its options are the ones given.
    const CLI::App* named(const CLI::App& app) const {
        // Subcommands come before their parents (passes before archive, tleUpdate before tle),
        // since a parent counts as parsed whenever its child does. The first parsed one wins.
        for (const CLI::App* command : {passes, checker, import, exporter, sources, fetch, uploader,
                                        outbox, archive, predict, tleUpdate, tle})
            if (command->parsed()) return command;
        return &app;
    }
    // The command a parsed command line names.
    CliOptions::Command command() const {
        using Command = CliOptions::Command;
        if (passes->parsed()) return Command::archivePasses;
        if (checker->parsed()) return Command::archiveCheck;
        if (exporter->parsed()) return Command::archiveExport;
        if (sources->parsed()) return Command::archiveSources;
        if (fetch->parsed()) return Command::fetch;
        // tle here can only be tle update, since tle requires that one subcommand.
        if (tle->parsed()) return Command::tleUpdate;
        if (uploader->parsed()) return Command::archiveUpload;
        if (outbox->parsed()) return Command::archiveOutbox;
        // Only import is left here: parseArguments has already refused archive with no command of
        // its own.
        if (archive->parsed()) return Command::archiveImport;
        if (predict->parsed()) return Command::predict;
        // --live counts even without an endpoint; the configuration then names the link.
        return live->count() > 0 ? Command::live : Command::batch;
    }

    // Which help a usage error points at: the innermost command named.
    std::string helpCommand() const {
        // Innermost first, as in named(), so an archive command's fault points at that command's
        // own help.
        if (passes->parsed()) return "tq3-cli archive passes --help";
        if (checker->parsed()) return "tq3-cli archive check --help";
        if (import->parsed()) return "tq3-cli archive import --help";
        if (exporter->parsed()) return "tq3-cli archive export --help";
        if (sources->parsed()) return "tq3-cli archive sources --help";
        if (fetch->parsed()) return "tq3-cli fetch --help";
        if (tle->parsed()) return "tq3-cli tle update --help";
        if (uploader->parsed()) return "tq3-cli archive upload --help";
        if (outbox->parsed()) return "tq3-cli archive outbox --help";
        if (archive->parsed()) return "tq3-cli archive --help";
        if (predict->parsed()) return "tq3-cli predict --help";
        return "tq3-cli --help";
    }
    // "tq3-cli archive" without one of its commands.
    bool noArchiveCommand() const {
        // True for "tq3-cli archive" alone. CLI11 does not refuse that itself, since archive
        // requires no subcommand.
        return archive->parsed() && !import->parsed() && !exporter->parsed() &&
               !sources->parsed() && !passes->parsed() && !checker->parsed() &&
               !uploader->parsed() && !outbox->parsed();
    }
    // Says a usage fault; returns the exit status. A monitoring system reads any other status
    // of a check as a state of the satellite: the check's bad usage is UNKNOWN, said on its
    // status line too.
    int usage(std::ostream& out, std::ostream& err, const std::string& fault) const {
        // The fault goes to err as for any command. Under check, a "TQ3 UNKNOWN" line also goes to
        // out and the status becomes 3.
        const int status = usageError(err, fault, helpCommand());
        if (!checker->parsed()) return status;
        out << "TQ3 UNKNOWN - " << fault << " (try '" << helpCommand() << "')\n";
        return 3;
    }
    // Says why the configuration cannot be used, a line each; returns the exit status (the
    // check's is UNKNOWN, as for its bad usage).
    int refuse(std::ostream& out, std::ostream& err, const std::vector<std::string>& faults) const {
        for (const std::string& fault : faults)
            err << "tq3-cli: " << fault << '\n';
        // Only the first fault goes on the UNKNOWN line; both callers pass at least one.
        if (!checker->parsed()) return 2;
        out << "TQ3 UNKNOWN - " << faults.front() << '\n';
        return 3;
    }
};

// --config: every command takes it.
void addConfigOption(CLI::App& command, CliOptions& o) {
    // Every command binds --config to the same configFile, so it may follow whichever command is
    // named.
    command
        .add_option("--config", o.configFile,
                    "read the station's settings from FILE (default: see Configuration in "
                    "tq3-cli --help)")
        ->option_text("FILE");
}

// A command's help footer: the keys of the configuration it reads, wrapped at 92 columns.
std::string withKeys(const std::string& footer, CliOptions::Command command) {
    // configurationKeysText gives keys separated by ", ". Each becomes an item ending in a comma,
    // the last one in a full stop, and every item is preceded by a blank after a one-blank indent,
    // so lines start two blanks in. An item that would pass column 92 starts a new line. With no
    // keys, the footer is returned unchanged.
    const std::string keys = configurationKeysText(command);
    if (keys.empty()) return footer;
    std::string text = footer + "\nConfiguration keys read (see tq3-cli --help):\n ";
    std::size_t lineLength = 1;
    for (std::size_t at = 0; at < keys.size();) {
        const std::size_t end = std::min(keys.find(", ", at), keys.size());
        const std::string item = keys.substr(at, end - at) + (end < keys.size() ? "," : ".");
        if (lineLength + 1 + item.size() > 92) {
            text += "\n ";
            lineLength = 1;
        }
        text += " " + item;
        lineLength += 1 + item.size();
        at = end + 2;
    }
    return text + "\n";
}

// Options several commands share.
CLI::Option* addArchiveOption(CLI::App& command, CliOptions& o,
                              const std::string& help = "the archive (default: see below)") {
    // A transform: archiveLocationFault's text refuses the value; otherwise
    // normalArchiveLocation's form replaces it. The option is returned so a caller can add
    // needs(), as the live --db does.
    return command.add_option("--db", o.archiveLocation, help)
        ->option_text("DB")
        ->transform(CLI::Validator(
            [](std::string& value) {
                if (const auto fault = archiveLocationFault(value)) return *fault;
                value = normalArchiveLocation(value);
                return std::string{};
            },
            ""));
}

void addFrameTypeOption(CLI::App& command, CliOptions& o, const std::string& help) {
    command.add_option("-t,--type", o.frameType, help)->option_text("1|2")->check(frameTypeCheck());
}

void addFormatOption(CLI::App& command, OptionTexts& texts) {
    command
        .add_option("-f,--format", texts.format,
                    "read every input as a KISS capture, a SatNOGS export, the SatNOGS DB's "
                    "JSON, or as its name or first bytes tell (default auto)")
        ->option_text("kiss|satnogs|json|auto")
        ->check(formatCheck());
}

void addInputs(CLI::App& command, CliOptions& o) {
    command.add_option("INPUT", o.inputs, "KISS capture or SatNOGS export; - is standard input")
        ->option_text("");
}

// -o of an archive command: what (the CSV, the list) replaces FILE whole at the end.
void addReplacedOutput(CLI::App& command, CliOptions& o, const std::string& what) {
    // Per its help, FILE is written whole at the end. "-" means standard output, which
    // parseCliArgs stores as an empty path.
    command
        .add_option("-o,--output", o.outputPath,
                    "write " + what +
                        " to FILE instead of standard output (- is standard output), replaced "
                        "whole at the end")
        ->option_text("FILE");
}

// --from and --to: first and last name the receptions they bound ("first reception").
void addTimeRange(CLI::App& command, OptionTexts& texts, const std::string& first,
                  const std::string& last) {
    // Both take the same ISO 8601 forms. readTimeRange turns the texts into milliseconds and
    // refuses --from after --to.
    command.add_option("--from", texts.from, first + ": " + kTimeHelp)
        ->option_text("TIME")
        ->check(instantCheck());
    command.add_option("--to", texts.to, last + ": " + kTimeHelp)
        ->option_text("TIME")
        ->check(instantCheck());
}

CLI::Validator liveEndpointCheck() {
    // An empty value passes because --live may be given without one, and a device path passes
    // through namesSerialDevice. Anything else must be HOST:PORT as parseEndpoint reads it. The
    // host and port found here are discarded; batchOrLiveOptions parses them again.
    return CLI::Validator(
        [](std::string& value) {
            // None: the configuration names the link.
            if (value.empty() || namesSerialDevice(value)) return std::string{};
            std::string host;
            int port = 0;
            return parseEndpoint(value, host, port)
                       ? std::string{}
                       : "takes HOST:PORT or a device path, not '" + value + "'";
        },
        "");
}

CLI::Validator baudCheck() {
    return CLI::Validator(
        [](std::string& value) {
            int baud = 0;
            // Digits only, and at most eight of them, so stoi cannot overflow. Any other text
            // leaves baud 0 for isSerialSpeed to judge.
            const bool number = !value.empty() && value.size() < 9 &&
                                std::all_of(value.begin(), value.end(), ::isdigit);
            if (number) baud = std::stoi(value);
            if (!isSerialSpeed(baud))
                return "takes a standard serial speed (1200, 9600, 19200, 38400, 57600, "
                       "115200 ...), not '" +
                       value + "'";
            value = std::to_string(baud); // 009600 is 9600, not an octal number
            return std::string{};
        },
        "");
}

// The live session's MQTT feed; its password never on the command line.
void addMqttOptions(CLI::App& app, CliOptions& o, CLI::Option* liveOption) {
    // readMqttTarget checks --mqtt here, the same reader LiveMqtt::start calls again. --mqtt and
    // its companions need --live, but CLI11 does not make the companions need --mqtt;
    // batchOrLiveOptions refuses them when there is no broker.
    app.add_option("--mqtt", o.mqttUrl,
                   "with --live: publish each record, alarm, the link state and the status "
                   "to the MQTT broker at URL (mqtt://[USER@]HOST[:PORT][/PREFIX], mqtts:// "
                   "over TLS; topics under PREFIX, default tq3/STATION)")
        ->option_text("URL")
        ->check(CLI::Validator(
            [](std::string& value) {
                const MqttTargetReading target = readMqttTarget(value);
                return target.target
                           ? std::string{}
                           : "takes " + target.refusal + ", not '" + shownUrl(value) + "'";
            },
            ""))
        ->needs(liveOption);
    // The others may go with an MQTT of the configuration.
    app.add_option("--mqtt-password-file", o.mqttPasswordFile,
                   "with --mqtt: the broker password is the first line of FILE (else "
                   "$TQ3_MQTT_PASSWORD)")
        ->option_text("FILE")
        ->needs(liveOption);
    // Range-checked to 0 or 1. A nonzero value with no broker is refused later, wherever it came
    // from.
    app.add_option("--mqtt-qos", o.mqttRecordsQos,
                   "with --mqtt: the QoS of the record messages, 0 or 1 (default 0; alarms and "
                   "the link state always go at 1)")
        ->option_text("N")
        ->check(CLI::Range(0, 1))
        ->needs(liveOption);
    app.add_flag("--mqtt-discovery", o.mqttDiscovery,
                 "with --mqtt: send Home Assistant discovery messages (retained) for the "
                 "battery voltage, the temperatures and the link state")
        ->needs(liveOption);
}

// tq3-cli itself: the batch export of its inputs, or a live session (--live).
void addBatchAndLiveOptions(CLI::App& app, CliOptions& o, OptionTexts& texts, Commands& commands) {
    // Options of tq3-cli itself. Each live-only option takes needs(--live), so CLI11 refuses it in
    // a batch export.
    addFrameTypeOption(app, o, "frame type whose records are written (default 1)");
    app.add_option("-o,--output", o.outputPath,
                   "write the CSV to FILE instead of standard output (- is standard output): "
                   "replaced whole at the end (never an input); with --live, records are "
                   "appended as they come, and none are written without -o")
        ->option_text("FILE");
    app.add_option("--type2-out", o.type2OutputPath,
                   "also write the type-2 records to FILE (- is standard output), with --type "
                   "1; -o then holds the type-1 records")
        ->option_text("FILE");
    addFormatOption(app, texts);
    // --quiet and --verbose exclude each other. Both are kept in texts and become verbosity later.
    auto* quietFlag = app.add_flag("-q,--quiet", texts.quiet,
                                   "no per-frame lines: beacon texts, SatNOGS counts, live frame "
                                   "lines; warnings, errors and the summary stay");
    app.add_flag("-v,--verbose", texts.verbose,
                 "more detail: what each input gave and how it was read; each live arrival "
                 "and what its capture file took")
        ->excludes(quietFlag);
    // With expected(0, 1), --live may stand alone, leaving the endpoint empty for the
    // configuration to fill; liveEndpointCheck accepts that empty value.
    auto* liveOption =
        app.add_option("--live", o.liveEndpoint,
                       "receive from a KISS server (HOST:PORT) or a serial TNC (a device "
                       "path such as /dev/ttyUSB0; without one, the link the configuration "
                       "names) until it closes the connection or a SIGINT/SIGTERM arrives "
                       "(SIGHUP rereads the limits); every frame is appended to the day's "
                       "capture file DIR/yyyy-MM-dd_tq3.kss (UTC date)")
            ->option_text("[HOST:PORT|PATH]")
            ->expected(0, 1)
            ->check(liveEndpointCheck());
    // Kept so that command() can tell a live session by the flag's count rather than by the
    // endpoint's text.
    commands.live = liveOption;
    // A transform, so "009600" is stored as 9600. Its count is asked again when the endpoint turns
    // out to be a TCP server.
    commands.baud = app.add_option("--baud", o.baud,
                                   "with --live PATH: the serial speed (default 9600); raw 8N1, "
                                   "no flow control")
                        ->option_text("N")
                        ->transform(baudCheck())
                        ->needs(liveOption);
    app.add_option("--capture-dir", o.captureDirectory,
                   "where live capture files go (made when missing; default: "
                   "$STATE_DIRECTORY/captures under a service manager, else the window's "
                   "$XDG_DATA_HOME/tq3/captures)")
        ->option_text("DIR")
        ->needs(liveOption);
    app.add_option("--keep-captures", o.keepCaptureDays,
                   "with --live: remove daily capture files (yyyy-MM-dd_tq3.kss) dated more "
                   "than DAYS days ago, at the start and once a day")
        ->option_text("DAYS")
        ->check(CLI::Range(1, 36500))
        ->needs(liveOption);
    app.add_flag("--reconnect", o.reconnect,
                 "with --live: connect again after a close or an error (1 s, doubling to 30 s) "
                 "and end only on a signal")
        ->needs(liveOption);
    // In tq3-cli itself, --db goes only with a live session. An upload also needs an archive,
    // which batchOrLiveOptions defaults when none is named.
    addArchiveOption(app, o,
                     "with --live: also keep each telemetry frame in the archive DB (a file or "
                     "postgresql:// URL)")
        ->needs(liveOption);
    app.add_option("--limits", o.limitsPath,
                   "with --live: the channel limits (default: limits.ini beside conf.ini); a "
                   "record entering red writes one ALARM line to standard error, even with -q")
        ->option_text("FILE")
        ->needs(liveOption);
    app.add_option("--on-alarm", o.alarmProgram,
                   "with --live: run PROGRAM (a path, or a name found in PATH; no arguments, no "
                   "shell) once each time a limited channel enters yellow or red or comes back "
                   "within its limits, with the alarm in TQ3_CHANNEL, TQ3_LEVEL (yellow, red, "
                   "ok), TQ3_VALUE, TQ3_UNIT, TQ3_LIMIT, TQ3_ORIGIN, TQ3_TIME and TQ3_SOURCE; "
                   "one at a time in order, its exit and output on standard error")
        ->option_text("PROGRAM")
        ->needs(liveOption);
    app.add_option("--on-alarm-timeout", o.alarmTimeoutSeconds,
                   "with --on-alarm: a program still running after SECONDS (default 30) gets "
                   "SIGTERM, and SIGKILL 3 s later")
        ->option_text("SECONDS")
        ->check(CLI::Range(1, 3600))
        ->needs(liveOption);
    UploadOptionTexts& upload = commands.liveUpload;
    addUploadOptions(app, o, upload,
                     "with --live: also send each telemetry frame received to the SiDS server "
                     "at URL; the archive (--db, else the default one) is the outbox that "
                     "keeps what was sent and what waits");
    // The upload options go with a live session only; uploadFault checks how they combine later.
    for (CLI::Option* option : upload.station)
        option->needs(liveOption);
    upload.stationName->needs(liveOption);
    upload.upload->needs(liveOption);
    addMqttOptions(app, o, liveOption);
    addInputs(app, o);
}

CLI::App* addImportCommand(CLI::App& archive, CliOptions& o, OptionTexts& texts) {
    // The footer joins the shared archive text, import's own failure line and the configuration
    // keys import reads.
    CLI::App* import = archive.add_subcommand(
        "import", "Keeps every telemetry frame of the inputs once in the archive, and prints how\n"
                  "many transmissions were new and how many repeats.");
    import->footer(withKeys(archiveFooter(kImportFailures), CliOptions::Command::archiveImport));
    addConfigOption(*import, o);
    addArchiveOption(*import, o);
    addFormatOption(*import, texts);
    import->add_flag("-v,--verbose", texts.verbose, "say what each input gave");
    addInputs(*import, o);
    return import;
}

CLI::App* addExportCommand(CLI::App& archive, CliOptions& o, OptionTexts& texts) {
    CLI::App* exporter = archive.add_subcommand(
        "export", "Writes the archived frames of one type received between --from and --to as\n"
                  "CSV in order of reception.");
    exporter->footer(withKeys(archiveFooter(kListingFailures), CliOptions::Command::archiveExport));
    addConfigOption(*exporter, o);
    addArchiveOption(*exporter, o);
    addFrameTypeOption(*exporter, o, "frame type exported (default 1)");
    addTimeRange(*exporter, texts, "first reception", "last reception");
    addReplacedOutput(*exporter, o, "the CSV");
    return exporter;
}

CLI::Validator numberCheck(double lowest, double highest, const std::string& what) {
    return CLI::Validator(
        [=](std::string& value) {
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            // strtod must consume the whole text, and both bounds are included. predict's --hours
            // takes 0.001 up to 8784 (24 × 366); --min-elevation takes -10 to 89.
            const bool read = !value.empty() && end == value.c_str() + value.size();
            return read && number >= lowest && number <= highest
                       ? std::string{}
                       : "takes " + what + ", not '" + value + "'";
        },
        "");
}

// The station and the element set of predict and archive passes --tle; with: "with --tle: ".
void addOrbitOptions(CLI::App& command, CliOptions& o, const char* with) {
    // with is put before each help text, so under archive passes the station options read as going
    // with --tle. The values go to the same CliOptions fields either way.
    const std::string w = with;
    command
        .add_option("--latitude", o.latitudeDeg,
                    w + "the station's latitude, decimal degrees, north positive")
        ->option_text("DEG")
        ->check(stationFieldCheck(readLatitude, " (north positive)"));
    command
        .add_option("--longitude", o.longitudeDeg,
                    w + "the station's longitude, decimal degrees, east positive")
        ->option_text("DEG")
        ->check(stationFieldCheck(readLongitude, " (east positive)"));
    command.add_option("--altitude", o.altitudeM, w + "the station's height in metres (default 0)")
        ->option_text("M")
        ->check(stationFieldCheck(readAltitude));
    command
        .add_option("--norad", o.noradId,
                    w + "the satellite's NORAD catalogue number: its element set in FILE")
        ->option_text("ID")
        ->transform(stationFieldCheck(readNoradId));
    command
        .add_option("--min-elevation", o.minElevationDeg,
                    w + "a pass begins and ends where the elevation crosses DEG (default 0)")
        ->option_text("DEG")
        ->check(numberCheck(-10, 89, "degrees from -10 to 89"));
}

CLI::App* addPassesCommand(CLI::App& archive, CliOptions& o, OptionTexts& texts) {
    CLI::App* passes = archive.add_subcommand(
        "passes", "Writes the passes (receptions grouped by gaps of more than --gap minutes) in\n"
                  "time order as CSV: start and end (UTC, ISO 8601), duration in seconds,\n"
                  "transmissions of type 1 and 2, receptions, the sources that heard the pass\n"
                  "(joined by |), and the lowest and highest value of each limited channel.");
    passes->footer(withKeys(archiveFooter(kPassesFailures), CliOptions::Command::archivePasses));
    addConfigOption(*passes, o);
    addArchiveOption(*passes, o);
    addTimeRange(*passes, texts, "first reception", "last reception");
    // The default shown is kDefaultPassGapMs in whole minutes, truncated by integer division.
    passes
        ->add_option("--gap", o.gapMinutes,
                     "more than MIN minutes without a reception starts a new pass (default " +
                         std::to_string(kDefaultPassGapMs / 60'000) + ")")
        ->option_text("MIN")
        ->check(gapCheck());
    passes
        ->add_option("--limits", o.limitsPath,
                     "the limits file naming the limited channels (default: limits.ini beside "
                     "conf.ini; without one, Battery Voltage)")
        ->option_text("FILE");
    // --tle changes what passes writes; orbitFault checks the station options against it.
    passes
        ->add_option("--tle", o.tlePath,
                     "also the passes the element sets in FILE predict for the "
                     "station: each heard or missed, and receptions outside every "
                     "predicted pass (unpredicted), in four columns before the others")
        ->option_text("FILE");
    addOrbitOptions(*passes, o, "with --tle: ");
    addReplacedOutput(*passes, o, "the CSV");
    return passes;
}

CLI::App* addPredictCommand(CLI::App& app, CliOptions& o, OptionTexts& texts) {
    CLI::App* predict = app.add_subcommand(
        "predict",
        "Predicts the passes of the satellite over the station from its element set\n"
        "(SGP4) and writes them in time order as CSV: AOS, LOS, the instant and value\n"
        "of the highest elevation, the azimuths at AOS and LOS (UTC, ISO 8601; degrees).");
    predict->footer(withKeys(
        "FILE defaults to the set tq3-cli tle update keeps for the NORAD ID. A set more than\n"
        "14 days from the period is warned about.\n\n"
        "Exit status:\n"
        "  0      done\n"
        "  1      the element set could not be read or propagated, or the output could not be\n"
        "         written\n"
        "  2      bad usage or a faulty configuration\n",
        CliOptions::Command::predict));
    // A stray word becomes an ExtrasError, which extrasFault answers with "predict reads no input
    // files".
    predict->allow_extras(false);
    addConfigOption(*predict, o);
    addOrbitOptions(*predict, o, "");
    // When left out, predictOptions takes the set that tle update keeps for --norad.
    predict->add_option("--tle", o.tlePath, "the element sets (two- or three-line form)")
        ->option_text("FILE");
    // Only --from is taken; predictOptions sets the period's end to --from plus --hours.
    predict
        ->add_option("--from", texts.from,
                     "the period's start (default: now), UTC, ISO 8601 as for archive export")
        ->option_text("TIME")
        ->check(instantCheck());
    predict->add_option("--hours", o.hours, "the period's length in hours (default 24)")
        ->option_text("N")
        ->check(numberCheck(0.001, 24 * 366, "hours above 0 (up to a year)"));
    addReplacedOutput(*predict, o, "the CSV");
    return predict;
}

CLI::App* addCheckCommand(CLI::App& archive, CliOptions& o, OptionTexts& texts) {
    CLI::App* checker = archive.add_subcommand(
        "check", "Judges the archive against the channels' limits, as a monitoring plugin:\n"
                 "without --from/--to the newest record of each limited channel (the battery\n"
                 "rule with the newest type-1 thresholds at or before it); with them every\n"
                 "excursion into yellow or red in that range, a line each.");
    checker->footer(withKeys(kCheckFooter, CliOptions::Command::archiveCheck));
    addConfigOption(*checker, o);
    addArchiveOption(*checker, o);
    // Per the footer, leaving the file out means limits.ini beside conf.ini is used.
    checker->add_option("--limits", o.limitsPath, "the limits file (default: see below)")
        ->option_text("FILE");
    addTimeRange(*checker, texts, "first reception judged", "last reception judged");
    return checker;
}

CLI::App* addSourcesCommand(CLI::App& archive, CliOptions& o) {
    CLI::App* sources = archive.add_subcommand(
        "sources", "Lists each source of the archived receptions (a file, a live link, a station\n"
                   "of the SatNOGS DB) with its receptions and its first and last reception time\n"
                   "(UTC, ISO 8601), as CSV.");
    sources->footer(withKeys(archiveFooter(kListingFailures), CliOptions::Command::archiveSources));
    addConfigOption(*sources, o);
    addArchiveOption(*sources, o);
    addReplacedOutput(*sources, o, "the list");
    return sources;
}

// Unlike stationFieldCheck, the refusal text is fixed; the value is replaced by readNoradId's
// form. fetch and tle update use it, and both require a number, typed or configured.
void addNoradOption(CLI::App& command, CliOptions& o) {
    command
        .add_option("--norad", o.noradId,
                    "the satellite's NORAD catalogue number (required here or as NORAD_ID)")
        ->option_text("ID")
        ->transform(CLI::Validator(
            [](std::string& value) {
                const StationField<std::string> norad = readNoradId(value);
                if (!norad.value) return "takes a catalogue number, not '" + value + "'";
                value = *norad.value;
                return std::string{};
            },
            ""));
}

CLI::App* addFetchCommand(CLI::App& app, CliOptions& o, OptionTexts& texts) {
    // A command of tq3-cli itself, not of archive. Even so, archiveCommandOptions checks its
    // options and gives it the default archive as it does for the archive commands.
    CLI::App* fetch = app.add_subcommand(
        "fetch", "Fetches the frames the SatNOGS DB holds of a satellite into the archive, page "
                 "by page.");
    fetch->footer(withKeys(kFetchFooter, CliOptions::Command::fetch));
    addConfigOption(*fetch, o);
    // A stray word becomes an ExtrasError, which extrasFault answers with "fetch reads no input
    // files".
    fetch->allow_extras(false);
    addNoradOption(*fetch, o);
    addArchiveOption(*fetch, o, "the archive (default: as for tq3-cli archive)");
    fetch
        ->add_option("--api", o.apiUrl,
                     "the telemetry endpoint (http:// or https://; default: the public SatNOGS DB)")
        ->option_text("URL")
        ->check(CLI::Validator(
            [](std::string& value) { return webUrlFault(value, "an http:// or https:// URL"); },
            ""));
    // The --since help takes kTimeHelp only up to "; both ends", leaving that clause out.
    const std::string timeText = kTimeHelp;
    fetch
        ->add_option("--since", texts.since,
                     "fetch the receptions from TIME on (default: 48 h below the fetch mark): " +
                         timeText.substr(0, timeText.find("; both ends")))
        ->option_text("TIME")
        ->check(instantCheck());
    fetch
        ->add_option("--until", texts.until,
                     "fetch the receptions up to TIME only (a run completes at TIME, so the next "
                     "one goes on from there)")
        ->option_text("TIME")
        ->check(instantCheck());
    fetch
        ->add_option("--max-pages", o.maxPages,
                     "read N pages at most; a run stopped so is not complete and the next one "
                     "reads from the same start again")
        ->option_text("N")
        ->check(CLI::Validator(
            [](std::string& value) {
                // Up to six digits and above zero. stoi runs only after all_of has passed, so it
                // never sees a non-digit, and "0" or "000" is refused.
                const bool digits = !value.empty() && value.size() <= 6 &&
                                    std::all_of(value.begin(), value.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }) &&
                                    std::stoi(value) > 0;
                return digits ? std::string{}
                              : "takes a number of pages from 1, not '" + value + "'";
            },
            ""));
    fetch
        ->add_option("--token-file", o.tokenFile,
                     "read the API token from FILE (default: the environment variable "
                     "TQ3_SATNOGS_TOKEN)")
        ->option_text("FILE");
    // A quiet fetch and a verbose one exclude each other, as in the batch options.
    auto* fetchQuiet =
        fetch->add_flag("-q,--quiet", texts.quiet, "no line per page; the summary stays");
    fetch->add_flag("-v,--verbose", texts.verbose, "say each page's address too")
        ->excludes(fetchQuiet);
    return fetch;
}

CLI::App* addUploadCommand(CLI::App& archive, CliOptions& o, OptionTexts& texts,
                           UploadOptionTexts& upload) {
    CLI::App* uploader = archive.add_subcommand(
        "upload",
        "Sends this station's own receptions that the archive holds and the SiDS server\n"
        "at URL has not answered yet, each claimed first so that no other uploader of\n"
        "the archive posts it too, with a progress line and a summary. Only a definite\n"
        "refusal (400, 403, 404, 405, 410, 411, 413, 414, 415, 422) is final; a 401 ends\n"
        "the run with the receptions left waiting.");
    uploader->footer(withKeys(archiveFooter(kUploadFailures), CliOptions::Command::archiveUpload));
    addConfigOption(*uploader, o);
    addArchiveOption(*uploader, o);
    addUploadOptions(*uploader, o, upload, "the SiDS server's address");
    uploader
        ->add_option("--own", o.ownRecordings,
                     "a recording of this station's own (KISS capture or SatNOGS export): its "
                     "telemetry frames are archived and counted among the own receptions first; "
                     "may be given more than once")
        ->option_text("FILE");
    uploader->add_flag("--adopt", o.adopt,
                       "first file the own receptions an older program recorded without a station "
                       "under this station (see archive outbox), so they are sent as its own");
    uploader->add_flag("--requeue", o.requeue,
                       "first put the receptions of this station that the server refused back to "
                       "waiting, so they are sent again");
    uploader->add_flag("--dry-run", o.dryRun,
                       "print the form each waiting reception would be posted with (its fields "
                       "and values, a block each); nothing is posted or recorded");
    uploader->add_flag("-v,--verbose", texts.verbose, "a line per reception sent");
    return uploader;
}

CLI::App* addOutboxCommand(CLI::App& archive, CliOptions& o) {
    CLI::App* outbox = archive.add_subcommand(
        "outbox", "Lists the archive's outbox: per station its own receptions, and per server\n"
                  "that answered one of them how many it accepted, refused (with its answer) and\n"
                  "how many wait, as CSV. Own receptions of no station (recorded by an older\n"
                  "program) are never posted: archive upload --adopt files them under a station.");
    outbox->footer(withKeys(archiveFooter(kListingFailures), CliOptions::Command::archiveOutbox));
    addConfigOption(*outbox, o);
    addArchiveOption(*outbox, o);
    return outbox;
}

// tq3-cli with every command and option; the commands are in their help's order.
void addCommands(CLI::App& app, CliOptions& o, OptionTexts& texts, Commands& commands) {
    app.formatter(std::make_shared<CliFormatter>());
    app.get_formatter()->column_width(30);
    // tq3-cli's own help ends with kFooter, then the configuration help.
    app.footer(std::string(kFooter) + "\n" + configurationHelp());
    addConfigOption(app, o);
    // Unknown options of tq3-cli itself are kept in remaining() instead of raising an error;
    // parseArguments names the first one.
    app.allow_extras(); // unknown options are said below, one line each
    app.set_help_flag("-h,--help", "show this text and exit");
    // CLI11 raises CallForVersion carrying this text, which parseArguments prints with a newline.
    app.set_version_flag("--version", std::string("tq3-cli ") + TQ3_VERSION,
                         "show the program's version and exit");
    addBatchAndLiveOptions(app, o, texts, commands);

    // archive takes no extras, so a word after it that is none of its commands becomes an
    // ExtrasError; extrasFault then lists the commands archive takes.
    commands.archive = app.add_subcommand("archive", kArchiveDescription);
    commands.archive->footer(archiveFooter(kArchiveFailures));
    commands.archive->allow_extras(false);
    commands.import = addImportCommand(*commands.archive, o, texts);
    commands.exporter = addExportCommand(*commands.archive, o, texts);
    commands.passes = addPassesCommand(*commands.archive, o, texts);
    commands.checker = addCheckCommand(*commands.archive, o, texts);
    commands.sources = addSourcesCommand(*commands.archive, o);
    commands.fetch = addFetchCommand(app, o, texts);
    // The archive upload's handles are kept apart from the live ones, since the same names are
    // different options on each command.
    commands.uploader = addUploadCommand(*commands.archive, o, texts, commands.archiveUpload);
    commands.outbox = addOutboxCommand(*commands.archive, o);
    commands.predict = addPredictCommand(app, o, texts);
    commands.tle =
        app.add_subcommand("tle", "The satellite's element set (tq3-cli tle update --help).");
    // tle alone raises a RequiredError, which parseArguments answers with "tle needs update".
    commands.tle->require_subcommand(1);
    commands.tle->allow_extras(false);
    commands.tleUpdate = commands.tle->add_subcommand(
        "update", "Fetches the satellite's current element set (TLE) over HTTP(S) and keeps it\n"
                  "where predictions read it; prints its epoch and age.");
    commands.tleUpdate->footer(withKeys(kTleFooter, CliOptions::Command::tleUpdate));
    addConfigOption(*commands.tleUpdate, o);
    addNoradOption(*commands.tleUpdate, o);
    commands.tleUpdate->allow_extras(false);
    // An optional positional, checked by webUrlFault when given.
    commands.tleUpdate->add_option("URL", o.elementSetUrl, "where the element set is fetched from")
        ->check(CLI::Validator(
            [](std::string& value) { return webUrlFault(value, "an http:// or https:// URL"); },
            ""));
}

// The usage fault of CLI11's error about inputs or options it did not take (extra holds them).
int extrasFault(const Commands& commands, const std::string& extra, std::ostream& out,
                std::ostream& err, const CLI::ExtrasError& error) {
    // With archive and no command of its own, the command word is among the extras; that case is
    // answered first.
    if (commands.noArchiveCommand())
        return usageError(
            err,
            "archive takes import, export, sources, passes, check, upload or outbox, not '" +
                extra + "'",
            commands.helpCommand());
    // An unknown option among the extras is the fault to name (its value follows it).
    for (std::size_t at = 0; at < extra.size();) {
        // Scans the extras word by word for a dash-led one. This happens only when the extras
        // start with a plain word: extras reading "x.csv --bogus" give "unknown option --bogus".
        const std::size_t end = std::min(extra.find(' ', at), extra.size());
        const std::string word = extra.substr(at, end - at);
        if (word.size() > 1 && word.starts_with("-") && !extra.starts_with("-"))
            return commands.usage(out, err, "unknown option " + word);
        at = end + 1;
    }
    // archive upload takes recordings through --own only, so a plain word gets that hint.
    if (commands.uploader->parsed() && !extra.starts_with("-"))
        return commands.usage(out, err,
                              "archive upload reads no input files, not '" + extra +
                                  "' (a recording of this station's own goes after --own)");
    if (!extra.starts_with("-")) {
        // These commands take no positional at all. import and the batch export take INPUT, and
        // tle update takes its URL, so they are not listed.
        const char* reader = commands.exporter->parsed()  ? "archive export"
                             : commands.sources->parsed() ? "archive sources"
                             : commands.passes->parsed()  ? "archive passes"
                             : commands.checker->parsed() ? "archive check"
                             : commands.fetch->parsed()   ? "fetch"
                             : commands.outbox->parsed()  ? "archive outbox"
                             : commands.predict->parsed() ? "predict"
                                                          : nullptr;
        if (reader)
            return commands.usage(
                out, err, std::string(reader) + " reads no input files, not '" + extra + "'");
    }
    // A dash-led first extra, or a plain one under a command not listed above, falls to faultOf's
    // reading.
    return commands.usage(out, err, faultOf(error));
}

// Runs CLI11 over the arguments. Returns the exit status when nothing is to be run (help,
// version, a usage fault), else none.
std::optional<int> parseArguments(CLI::App& app, const Commands& commands,
                                  const std::vector<std::string>& args, std::ostream& out,
                                  std::ostream& err) {
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them so
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // Help and version go to out with status 0.
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        return 0;
    } catch (const CLI::RequiredError& error) {
        // A missing subcommand gets a message naming what is wanted; otherwise CLI11's own text is
        // used.
        if (commands.tle->parsed() && !commands.tleUpdate->parsed())
            return usageError(err, "tle needs update", commands.helpCommand());
        if (commands.noArchiveCommand())
            return usageError(
                err, "archive needs import, export, sources, passes, check, upload or outbox",
                commands.helpCommand());
        return commands.usage(out, err, faultOf(error));
    } catch (const CLI::ExtrasError& error) {
        const std::string text = error.what();
        // The extras follow the first ": " of CLI11's message.
        return extrasFault(commands, text.substr(text.find(": ") + 2), out, err, error);
    } catch (const CLI::ParseError& error) {
        return commands.usage(out, err, faultOf(error));
    }
    // Unknown options of tq3-cli itself (an input may not start with '-': put -- before it).
    // (CLI11 keeps the "--" that ends the options among them.)
    for (const std::string& extra : app.remaining())
        if (extra != "--") return commands.usage(out, err, "unknown option " + extra);
    // archive alone parses without error, since it requires no subcommand, so it is refused here.
    if (commands.noArchiveCommand())
        return usageError(err,
                          "archive needs import, export, sources, passes, check, upload or outbox",
                          commands.helpCommand());
    return std::nullopt;
}

// --from and --to into the options; a usage fault when they are the wrong way round.
std::optional<std::string> readTimeRange(CliOptions& o, const OptionTexts& texts) {
    // The texts passed instantCheck, so parsing them again cannot fail.
    if (!texts.from.empty()) {
        o.fromMs = *parseUtcInstant(texts.from);
        o.fromGiven = true;
    }
    if (!texts.to.empty()) {
        o.toMs = *parseUtcInstant(texts.to);
        o.toGiven = true;
    }
    // Equal ends pass, since both are included. For example, --from 2022-02-06 --to 2022-02-05 is
    // refused.
    if (o.fromMs > o.toMs) return "--from " + texts.from + " is after --to " + texts.to;
    return std::nullopt;
}

// What predict or archive passes --tle lacks: the station's place, and a NORAD ID where it
// chooses the element set.
std::optional<std::string> orbitFault(const CliOptions& o, const Commands& commands) {
    // Called for predict or archive passes only; the options are looked up on whichever of the two
    // was named.
    const CLI::App* command = commands.predict->parsed() ? commands.predict : commands.passes;
    const auto given = [&](const char* name) {
        return command->get_option(name)->count() > 0 || commands.configured.contains(name);
    };
    // archive passes without --tle predicts nothing. A typed orbit option is then a fault, while
    // values the configuration filled are ignored, since only count() is asked.
    if (o.command == CliOptions::Command::archivePasses && o.tlePath.empty()) {
        for (const char* name :
             {"--latitude", "--longitude", "--altitude", "--norad", "--min-elevation"})
            if (command->get_option(name)->count() > 0)
                return std::string(name) + " goes with --tle";
        return std::nullopt;
    }
    // The place counts when typed or configured. Per their help, altitude and minimum elevation
    // default to 0.
    if (!given("--latitude") || !given("--longitude"))
        return "the station's place is needed: --latitude and --longitude (or LATITUDE and "
               "LONGITUDE in the configuration)";
    // Either a FILE or a NORAD number naming the kept set is required; predictOptions relies on
    // this to build the path.
    if (o.tlePath.empty() && o.noradId.empty())
        return "--tle FILE, or --norad (or NORAD_ID) naming the kept element set, is needed";
    return std::nullopt;
}

// predict's options, checked as a whole.
std::variant<CliOptions, int> predictOptions(CliOptions o, const OptionTexts& texts,
                                             const Commands& commands, std::ostream& out,
                                             std::ostream& err) {
    const auto fault = [&](const std::string& text) { return commands.usage(out, err, text); };
    if (const auto orbit = orbitFault(o, commands)) return fault(*orbit);
    // Without --from, the period starts now, in milliseconds since the epoch.
    o.fromMs = texts.from.empty() ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()
                                  : *parseUtcInstant(texts.from);
    o.fromGiven = !texts.from.empty();
    // For example, --hours 24 adds 86,400,000 ms; fractions of a millisecond are cut.
    o.toMs = o.fromMs + static_cast<std::int64_t>(o.hours * 3'600'000.0);
    // orbitFault has made sure noradId is set whenever tlePath is not. Per tle update's footer,
    // the kept set lies under $STATE_DIRECTORY when a service manager sets it.
    if (o.tlePath.empty())
        o.tlePath =
            elementSetPath(UserEnvironment::fromProcess(),
                           std::getenv("STATE_DIRECTORY") ? std::getenv("STATE_DIRECTORY") : "",
                           std::stoi(o.noradId))
                .string();
    // Only the texts are compared here, not the files behind them as outputClash does.
    if (!o.outputPath.empty() && o.outputPath == o.tlePath)
        return fault("-o " + o.outputPath + " names the element set; it is never written over");
    return o;
}

// The options of an archive command or fetch, checked as a whole; the exit status of a fault.
std::variant<CliOptions, int> archiveCommandOptions(CliOptions o, const OptionTexts& texts,
                                                    const Commands& commands, std::ostream& out,
                                                    std::ostream& err) {
    const auto fault = [&](const std::string& text) { return commands.usage(out, err, text); };
    // export, passes and check share the --from/--to range; passes must also pass orbitFault.
    if (commands.passes->parsed() || commands.checker->parsed() || commands.exporter->parsed()) {
        o.command = commands.passes->parsed()    ? CliOptions::Command::archivePasses
                    : commands.checker->parsed() ? CliOptions::Command::archiveCheck
                                                 : CliOptions::Command::archiveExport;
        if (const auto range = readTimeRange(o, texts)) return fault(*range);
        if (commands.passes->parsed())
            if (const auto orbit = orbitFault(o, commands)) return fault(*orbit);
    } else if (commands.sources->parsed()) {
        o.command = CliOptions::Command::archiveSources;
    } else if (commands.fetch->parsed()) {
        o.command = CliOptions::Command::fetch;
        // fetch needs a NORAD ID, typed or from the configuration's NORAD_ID.
        if (o.noradId.empty()) return fault("--norad is required");
        if (!texts.since.empty()) o.sinceMs = *parseUtcInstant(texts.since);
        if (!texts.until.empty()) o.untilMs = *parseUtcInstant(texts.until);
        // Skipped while sinceMs is INT64_MIN. For example, --since 2022-02-06 --until 2022-02-05
        // is refused.
        if (o.sinceMs != INT64_MIN && o.sinceMs > o.untilMs)
            return fault("--since " + texts.since + " is after --until " + texts.until);
    } else if (commands.uploader->parsed()) {
        o.command = CliOptions::Command::archiveUpload;
        // --upload is required here, typed or from the configuration's UPLOAD_URL, as
        // uploadFault's message tells apart.
        if (o.uploadUrl.empty()) return fault("--upload is required");
        if (const auto missing = uploadFault(o, commands.archiveUpload, commands.configured))
            return fault(*missing);
        // A dry run records nothing, so options that would first change the archive are refused
        // with it.
        if (o.dryRun && (!o.ownRecordings.empty() || o.adopt || o.requeue))
            return fault(
                "--dry-run changes nothing: --own, --adopt and --requeue do not go with it");
    } else if (commands.outbox->parsed()) {
        o.command = CliOptions::Command::archiveOutbox;
    } else {
        // Only import is left, since parseArguments already refused archive alone; import needs at
        // least one input.
        o.command = CliOptions::Command::archiveImport;
        if (o.inputs.empty()) return fault("no input given (name a file, or - for standard input)");
    }
    // Every archive command and fetch works on an archive, the default one when none is named.
    if (o.archiveLocation.empty()) o.archiveLocation = defaultArchiveLocation();
    // Only these three write -o; for the other commands, the check against the archive is not
    // made.
    const bool writesOutput = o.command == CliOptions::Command::archivePasses ||
                              o.command == CliOptions::Command::archiveExport ||
                              o.command == CliOptions::Command::archiveSources;
    if (const auto over = outputOverArchive(o); writesOutput && over) return fault(*over);
    return o;
}

// The options of a batch export or a live session, checked as a whole.
std::variant<CliOptions, int> batchOrLiveOptions(CliOptions o, const Commands& commands,
                                                 std::ostream& err) {
    // Faults here always exit 2 through usageError, since archive check's status-3 form cannot
    // apply to a batch or live run.
    const auto fault = [&](const std::string& text) {
        return usageError(err, text, commands.helpCommand());
    };
    if (o.command == CliOptions::Command::live) {
        // The configuration may have filled the endpoint. If it is still empty, nothing names the
        // link.
        if (o.liveEndpoint.empty())
            return fault("--live names no KISS server or serial device, and no configuration "
                         "does (SERIAL_PORT, or TCP_SERVER and TCP_PORT)");
        // A serial device wins: either the configuration's SERIAL_PORT set liveDevice, or the
        // endpoint looks like a device path.
        if (!o.liveDevice.empty() || namesSerialDevice(o.liveEndpoint)) // SERIAL_PORT is one
            o.liveDevice = o.liveEndpoint;
        else if (commands.baud->count() > 0)
            return fault("--baud goes with a serial device, not " + o.liveEndpoint);
        else if (!parseEndpoint(o.liveEndpoint, o.liveHost, o.livePort))
            return fault("TCP_SERVER and TCP_PORT name no KISS server: " + o.liveEndpoint);
        if (!o.inputs.empty())
            return fault("--live reads no input files, not '" + o.inputs.front() + "'");
        if (const auto missing = uploadFault(o, commands.liveUpload, commands.configured))
            return fault(*missing);
        // The outbox an upload needs is the default archive when --db named none.
        if (!o.uploadUrl.empty() && o.archiveLocation.empty())
            o.archiveLocation = defaultArchiveLocation(); // the outbox
        // The feed's other options say nothing without a broker (the file's keys are let be).
        const auto typed = [&commands](const char* option) {
            return !commands.configured.contains(option);
        };
        if (o.mqttUrl.empty() &&
            ((!o.mqttPasswordFile.empty() && typed("--mqtt-password-file")) ||
             (o.mqttDiscovery && typed("--mqtt-discovery")) || o.mqttRecordsQos != 0))
            return fault("--mqtt-password-file, --mqtt-qos and --mqtt-discovery go with --mqtt");
    } else if (o.inputs.empty()) {
        return fault("no input given (name a file, or - for standard input)");
    }
    // --type2-out splits type 1 and type 2 records into two files, which only a type-1 run does.
    if (!o.type2OutputPath.empty() && o.frameType != 1)
        return fault("--type2-out goes with --type 1 (-o holds the type-2 records)");
    if (const auto clash = outputClash(o)) return fault(*clash);
    if (const auto over = outputOverArchive(o)) return fault(*over);
    return o;
}
// The station's configuration under the options the command line leaves out; the exit status
// when it cannot be used. A batch export reads no key: only a named file is read for it.
std::optional<int> readConfiguration(CliOptions& o, const CLI::App& app, Commands& commands,
                                     std::ostream& out, std::ostream& err) {
    // A batch export reads a configuration only when --config names it; every other command also
    // reads the default one.
    if (o.command == CliOptions::Command::batch && o.configFile.empty()) return std::nullopt;
    const StationConfiguration station = readStationConfiguration(
        o.configFile, executableDirectory(), UserEnvironment::fromProcess(),
        [](const std::string& name) { return std::getenv(name.c_str()); });
    if (!station.fault.empty()) return commands.refuse(out, err, {station.fault});
    if (!station.notice.empty()) err << "tq3-cli: " << station.notice << '\n';
    // useConfiguration asks, by option name, whether the option was typed on the named command;
    // the innermost command is the one whose options were given.
    const CLI::App* command = commands.named(app);
    const ConfigurationUse use =
        useConfiguration(station.config, o, [command](const std::string& name) {
            const CLI::Option* option = command->get_option_no_throw(name);
            return option && option->count() > 0;
        });
    // Warnings are printed and the run goes on; refusals stop it.
    for (const std::string& warning : use.warnings)
        err << "tq3-cli: " << warning << '\n';
    if (!use.refusals.empty()) return commands.refuse(out, err, use.refusals);
    // Kept so that later checks (uploadFault, orbitFault and the MQTT companions) can tell
    // configured values from typed ones.
    commands.configured = use.filled;
    return std::nullopt;
}
} // namespace

std::variant<CliOptions, int> parseCliArgs(const std::vector<std::string>& args, std::ostream& out,
                                           std::ostream& err) {
    // o, texts and commands are bound into app by reference, so they must stay alive for the whole
    // parse; as locals here, they do.
    CliOptions o;
    OptionTexts texts;
    Commands commands;
    CLI::App app(kDescription, "tq3-cli");
    addCommands(app, o, texts, commands);
    if (const auto status = parseArguments(app, commands, args, out, err)) return *status;

    // "satnogs" is the only text left here, since formatCheck allowed only kiss, satnogs, json and
    // auto.
    if (texts.format != "auto")
        o.format = texts.format == "kiss"   ? InputKind::kissCapture
                   : texts.format == "json" ? InputKind::satnogsDbJson
                                            : InputKind::satnogsExport;
    o.verbosity = texts.quiet ? -1 : texts.verbose;
    // Taken before "-" is cleared, so "-o -" still counts as an output given, while the path
    // becomes empty for standard output.
    o.outputGiven = !o.outputPath.empty();
    if (o.outputPath == "-") o.outputPath.clear();
    // The command is set before the configuration is read, since a batch export may skip reading
    // it.
    o.command = commands.command();
    if (const auto status = readConfiguration(o, app, commands, out, err)) return *status;
    if (commands.predict->parsed()) return predictOptions(std::move(o), texts, commands, out, err);
    // tle update needs a NORAD ID, typed or configured; its options need no further check.
    if (commands.tle->parsed() && o.noradId.empty())
        return commands.usage(out, err, "--norad is required (or NORAD_ID in the configuration)");
    if (commands.tle->parsed()) return o;
    if (commands.archive->parsed() || commands.fetch->parsed())
        return archiveCommandOptions(std::move(o), texts, commands, out, err);
    return batchOrLiveOptions(std::move(o), commands, err);
}

} // namespace tq3
