#include "app/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <regex>

#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "sources/link_transport.h"

namespace tq3 {

namespace {
constexpr const char* kDescription =
    "Decodes TQ-3 telemetry from KISS capture files and SatNOGS exports, or live from a KISS\n"
    "server, and writes the records of one frame type as CSV (';'-separated, CR LF) to\n"
    "standard output or FILE.";

constexpr const char* kFooter =
    "Inputs are read in the order given; - is standard input. A name ending in .csv is read\n"
    "as a SatNOGS export, one ending in .kss as a KISS capture; any other input (a pipe,\n"
    "/dev/stdin, -) as its first bytes tell (text: an export), unless --format names it.\n"
    "Beacon texts, SatNOGS counts, live frame lines, warnings and a closing summary go to\n"
    "standard error.\n"
    "\n"
    "Exit status:\n"
    "  0      done\n"
    "  1      an input, the output, a capture append or the connection failed, or no input\n"
    "         held a TQ-3 telemetry frame (archive import)\n"
    "  2      bad usage\n"
    "  128+N  signal N ended a batch export (the old FILE is kept)\n";

constexpr const char* kArchiveDescription =
    "The mission archive: every telemetry frame kept once, with its earliest reception; "
    "import, export, and upload of the station's own receptions (tq3-cli archive --help).";

constexpr const char* kArchiveFooter =
    "DB is an archive file (SQLite) or a postgresql:// URL; by default archive.sqlite in the\n"
    "user's data directory ($XDG_DATA_HOME/tq3, else ~/.local/share/tq3).\n"
    "\n"
    "Exit status:\n"
    "  0      done\n"
    "  1      an input or the archive failed, no input held a TQ-3 telemetry frame, or\n"
    "         (upload) a reception stayed unsent\n"
    "  2      bad usage\n";

constexpr const char* kTimeHelp =
    "UTC time, ISO 8601: 2022-02-05, 2022-02-05T12:40, '2022-02-05 12:40:00.250', with Z or an "
    "offset such as +02:00 (converted to UTC); both ends included";

// Help in the GNU layout (help2man reads it for the manual page): usage lines, the
// description, then each option with its text wrapped beside it.
class CliFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string) const override {
        const std::string name = app->get_name();
        std::string usage;
        if (name == "archive")
            usage = "Usage: tq3-cli archive import [OPTION]... INPUT...\n"
                    "  or:  tq3-cli archive export [OPTION]...\n"
                    "  or:  tq3-cli archive upload --upload URL --callsign CALL --latitude DEG\n"
                    "         --longitude DEG --norad ID [OPTION]...\n";
        else if (name == "upload")
            usage = "Usage: tq3-cli archive upload --upload URL --callsign CALL --latitude DEG\n"
                    "         --longitude DEG --norad ID [--own FILE]... [OPTION]...\n";
        else if (name == "import")
            usage = "Usage: tq3-cli archive import [OPTION]... INPUT...\n";
        else if (name == "export")
            usage = "Usage: tq3-cli archive export [OPTION]...\n";
        else
            usage = "Usage: tq3-cli [OPTION]... INPUT...\n"
                    "  or:  tq3-cli --live HOST:PORT [OPTION]...\n"
                    "  or:  tq3-cli --live PATH [--baud N] [OPTION]...\n"
                    "  or:  tq3-cli --live HOST:PORT|PATH --upload URL --callsign CALL\n"
                    "         --latitude DEG --longitude DEG --norad ID [OPTION]...\n"
                    "  or:  tq3-cli archive import|export|upload [OPTION]...\n";
        return usage + "\n" + app->get_description() + "\n";
    }
    std::string make_description(const CLI::App*) const override { return {}; }
    std::string make_positionals(const CLI::App*) const override { return {}; }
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
    // "  NAME   text" with the text wrapped at kWidth in a column of its own.
    static std::string entry(const std::string& name, const std::string& text) {
        constexpr std::size_t kColumn = 24, kWidth = 92;
        std::string result = "  " + name;
        if (result.size() + 2 > kColumn)
            result += "\n" + std::string(kColumn, ' ');
        else
            result.resize(kColumn, ' ');
        std::size_t lineLength = kColumn;
        bool first = true;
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
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return false;
    port = std::stoi(digits);
    return port >= 1 && port <= 65535;
}

CLI::Validator frameTypeCheck() {
    return CLI::Validator(
        [](std::string& value) {
            return value == "1" || value == "2" ? std::string{}
                                                : "takes 1 or 2, not '" + value + "'";
        },
        "");
}

CLI::Validator formatCheck() {
    return CLI::Validator(
        [](std::string& value) {
            return value == "kiss" || value == "satnogs" || value == "auto"
                       ? std::string{}
                       : "takes kiss, satnogs or auto, not '" + value + "'";
        },
        "");
}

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

// A decimal number of degrees within [-limit, limit].
CLI::Validator degreesCheck(double limit, const std::string& meaning) {
    return CLI::Validator(
        [limit, meaning](std::string& value) {
            static const std::regex number(R"(^[+-]?(\d+(\.\d*)?|\.\d+)$)");
            if (std::regex_match(value, number) && std::fabs(std::stod(value)) <= limit)
                return std::string{};
            const std::string range = std::to_string(static_cast<int>(limit));
            return "takes decimal degrees from -" + range + " to " + range + " (" + meaning +
                   "), not '" + value + "'";
        },
        "");
}

CLI::Validator uploadUrlCheck() {
    return CLI::Validator(
        [](std::string& value) {
            const bool web = value.starts_with("http://") || value.starts_with("https://");
            const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
                return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
            });
            return web && plain && value.size() > 8
                       ? std::string{}
                       : "takes the http:// or https:// address of a SiDS server, not '" + value +
                             "'";
        },
        "");
}

CLI::Validator callsignCheck() {
    return CLI::Validator(
        [](std::string& value) {
            const bool fits =
                !value.empty() && value.size() <= 20 &&
                std::all_of(value.begin(), value.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/';
                });
            return fits ? std::string{}
                        : "takes a callsign (letters, digits, - and /), not '" + value + "'";
        },
        "");
}

CLI::Validator noradCheck() {
    return CLI::Validator(
        [](std::string& value) {
            const bool digits = !value.empty() && value.size() <= 9 &&
                                std::all_of(value.begin(), value.end(), ::isdigit) &&
                                value.find_first_not_of('0') != std::string::npos;
            return digits ? std::string{}
                          : "takes the satellite's NORAD catalogue number, not '" + value + "'";
        },
        "");
}

// The station fields of an upload: --upload URL --callsign --latitude --longitude --norad.
struct UploadOptionTexts {
    std::string latitude, longitude;
    CLI::Option* upload = nullptr;
    std::vector<CLI::Option*> station; // callsign, latitude, longitude, norad
};
void addUploadOptions(CLI::App& app, CliOptions& o, UploadOptionTexts& texts,
                      const std::string& uploadHelp) {
    texts.upload = app.add_option("--upload", o.uploadUrl, uploadHelp)
                       ->option_text("URL")
                       ->check(uploadUrlCheck());
    texts.station = {
        app.add_option("--callsign", o.callsign, "with --upload: the station's callsign")
            ->option_text("CALL")
            ->check(callsignCheck()),
        app.add_option("--latitude", texts.latitude,
                       "with --upload: the station's latitude, decimal degrees, north positive")
            ->option_text("DEG")
            ->check(degreesCheck(90, "north positive")),
        app.add_option("--longitude", texts.longitude,
                       "with --upload: the station's longitude, decimal degrees, east positive")
            ->option_text("DEG")
            ->check(degreesCheck(180, "east positive")),
        app.add_option("--norad", o.noradId,
                       "with --upload: the NORAD catalogue number the frames are filed under "
                       "(TQ-3 has no fixed one: no default)")
            ->option_text("ID")
            ->check(noradCheck())};
}

// What is missing for an upload, or nothing; fills the station's degrees.
std::optional<std::string> uploadFault(CliOptions& o, const UploadOptionTexts& texts) {
    if (texts.upload->count() == 0) {
        for (const CLI::Option* option : texts.station)
            if (option->count() > 0) return option->get_name() + " goes with --upload";
        return std::nullopt;
    }
    for (const CLI::Option* option : texts.station)
        if (option->count() == 0)
            return "--upload needs " + option->get_name() +
                   " (each upload names the station's callsign, position and the NORAD number)";
    o.latitudeDeg = std::stod(texts.latitude);
    o.longitudeDeg = std::stod(texts.longitude);
    return std::nullopt;
}

// The text of a CLI11 parse error as one line naming the fault.
std::string faultOf(const CLI::ParseError& error) {
    std::string text = error.what();
    std::replace(text.begin(), text.end(), '\n', ' ');
    const auto colon = text.find(": ");
    if (colon == std::string::npos) return text;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) &&
        text.find(" missing") != std::string::npos)
        return text.substr(0, colon) + " needs a value";
    if (dynamic_cast<const CLI::ValidationError*>(&error))
        return text.substr(0, colon) + " " + text.substr(colon + 2); // "--type takes 1 or 2"
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        const std::string extra = text.substr(colon + 2);
        return extra.starts_with("-") && extra != "-" ? "unknown option " + extra
                                                      : "unexpected argument '" + extra + "'";
    }
    return text;
}

int usageError(std::ostream& err, const std::string& fault, const std::string& helpCommand) {
    err << "tq3-cli: " << fault << " (try '" << helpCommand << "')\n";
    return 2;
}

// A name given twice for the one output, or an input as an output: never written over.
std::optional<std::string> outputClash(const CliOptions& options) {
    const auto same = [](const std::string& a, const std::string& b) {
        std::error_code ignored;
        return a == b || std::filesystem::equivalent(a, b, ignored);
    };
    const bool bothStdout = options.outputPath.empty() && options.type2OutputPath == "-";
    if (!options.type2OutputPath.empty() &&
        (bothStdout ||
         (!options.outputPath.empty() && same(options.outputPath, options.type2OutputPath))))
        return "-o and --type2-out name the same output";
    return std::nullopt;
}
} // namespace

std::optional<std::int64_t> parseUtcInstant(std::string_view text) {
    static const std::regex form(
        R"(^(\d{4}-\d{2}-\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)"
        R"((Z|z| ?UTC|([+-])(\d{2})(?::?(\d{2}))?)?)?$)");
    std::cmatch m;
    if (!std::regex_match(text.begin(), text.end(), m, form)) return std::nullopt;
    const auto part = [&m](int i) { return m[i].matched ? m[i].str() : std::string{}; };
    const std::string fraction = (part(5) + "000").substr(0, 3); // ms; finer digits dropped
    const std::string normal = part(1) + " " + (m[2].matched ? part(2) : "00") + ":" +
                               (m[3].matched ? part(3) : "00") + ":" +
                               (m[4].matched ? part(4) : "00") + "." + fraction;
    const std::int64_t instant = parseReceptionInstant(normal);
    if (instant == kNoInstant) return std::nullopt;
    std::int64_t offsetMinutes = 0;
    if (m[7].matched) {
        const int hours = std::stoi(part(8));
        const int minutes = m[9].matched ? std::stoi(part(9)) : 0;
        if (hours > 23 || minutes > 59) return std::nullopt;
        offsetMinutes = (hours * 60 + minutes) * (part(7) == "-" ? -1 : 1);
    }
    // Local time = UTC + offset.
    return instant - offsetMinutes * 60'000;
}

std::variant<CliOptions, int> parseCliArgs(const std::vector<std::string>& args, std::ostream& out,
                                           std::ostream& err) {
    CliOptions o;
    std::string format = "auto";
    bool quiet = false;
    int verbose = 0;
    std::string from, to;

    CLI::App app(kDescription, "tq3-cli");
    app.formatter(std::make_shared<CliFormatter>());
    app.get_formatter()->column_width(30);
    app.footer(kFooter);
    app.allow_extras(); // unknown options are said below, one line each
    app.set_help_flag("-h,--help", "show this text and exit");
    app.set_version_flag("--version", std::string("tq3-cli ") + TQ3_VERSION,
                         "show the program's version and exit");
    app.add_option("-t,--type", o.frameType, "frame type whose records are written (default 1)")
        ->option_text("1|2")
        ->check(frameTypeCheck());
    app.add_option("-o,--output", o.outputPath,
                   "write the CSV to FILE instead of standard output (- is standard output): "
                   "replaced whole at the end (never an input); with --live, records are "
                   "appended as they come")
        ->option_text("FILE");
    app.add_option("--type2-out", o.type2OutputPath,
                   "also write the type-2 records to FILE (- is standard output), with --type "
                   "1; -o then holds the type-1 records")
        ->option_text("FILE");
    app.add_option("-f,--format", format,
                   "read every input as a KISS capture, a SatNOGS export, or as its name or "
                   "first bytes tell (default auto)")
        ->option_text("kiss|satnogs|auto")
        ->check(formatCheck());
    auto* quietFlag = app.add_flag("-q,--quiet", quiet,
                                   "no per-frame lines: beacon texts, SatNOGS counts, live frame "
                                   "lines and capture reports; warnings, errors and the summary "
                                   "stay");
    app.add_flag("-v,--verbose", verbose,
                 "more detail: what each input gave and how it was read; each live arrival")
        ->excludes(quietFlag);
    auto* liveOption =
        app.add_option("--live", o.liveEndpoint,
                       "receive from a KISS server (HOST:PORT) or a serial TNC (a device "
                       "path such as /dev/ttyUSB0) until it closes the connection or a "
                       "SIGINT/SIGTERM/SIGHUP arrives; every frame is appended to the day's "
                       "capture file DIR/yyyy-MM-dd_tq3.kss (UTC date)")
            ->option_text("HOST:PORT|PATH")
            ->check(CLI::Validator(
                [](std::string& value) {
                    if (namesSerialDevice(value)) return std::string{};
                    std::string host;
                    int port = 0;
                    return parseEndpoint(value, host, port)
                               ? std::string{}
                               : "takes HOST:PORT or a device path, not '" + value + "'";
                },
                ""));
    auto* baudOption =
        app.add_option("--baud", o.baud,
                       "with --live PATH: the serial speed (default 9600); raw 8N1, no flow "
                       "control")
            ->option_text("N")
            ->check(CLI::Validator(
                [](std::string& value) {
                    int baud = 0;
                    const bool number = !value.empty() && value.size() < 9 &&
                                        std::all_of(value.begin(), value.end(), ::isdigit);
                    if (number) baud = std::stoi(value);
                    return isSerialSpeed(baud) ? std::string{}
                                               : "takes a standard serial speed (1200, 9600, "
                                                 "19200, 38400, 57600, 115200 ...), not '" +
                                                     value + "'";
                },
                ""))
            ->needs(liveOption);
    app.add_option("--capture-dir", o.captureDirectory,
                   "where live capture files go (default: the current directory)")
        ->option_text("DIR")
        ->needs(liveOption);
    app.add_flag("--reconnect", o.reconnect,
                 "with --live: connect again after a close or an error (1 s, doubling to 30 s) "
                 "and end only on a signal")
        ->needs(liveOption);
    app.add_option("--db", o.archiveLocation,
                   "with --live: also keep each telemetry frame in the archive DB (a file or "
                   "postgresql:// URL)")
        ->option_text("DB")
        ->needs(liveOption);
    UploadOptionTexts liveUpload;
    addUploadOptions(app, o, liveUpload,
                     "with --live: also send each telemetry frame received to the SiDS server "
                     "at URL; the archive (--db, else the default one) is the outbox that "
                     "keeps what was sent and what waits");
    for (CLI::Option* option : liveUpload.station)
        option->needs(liveOption);
    liveUpload.upload->needs(liveOption);
    app.add_option("INPUT", o.inputs, "KISS capture or SatNOGS export; - is standard input")
        ->option_text("");

    CLI::App* archive = app.add_subcommand("archive", kArchiveDescription);
    archive->footer(kArchiveFooter);
    archive->allow_extras(false);
    CLI::App* import = archive->add_subcommand(
        "import", "Keeps every telemetry frame of the inputs once in the archive, and prints how\n"
                  "many transmissions were new and how many repeats.");
    import->footer(kArchiveFooter);
    import->add_option("--db", o.archiveLocation, "the archive (default: see below)")
        ->option_text("DB");
    import
        ->add_option("-f,--format", format,
                     "read every input as a KISS capture, a SatNOGS export, or as its name or "
                     "first bytes tell (default auto)")
        ->option_text("kiss|satnogs|auto")
        ->check(formatCheck());
    import->add_flag("-v,--verbose", verbose, "say what each input gave");
    import->add_option("INPUT", o.inputs, "KISS capture or SatNOGS export; - is standard input")
        ->option_text("");
    CLI::App* exporter = archive->add_subcommand(
        "export", "Writes the archived frames of one type received between --from and --to as\n"
                  "CSV in order of reception.");
    exporter->footer(kArchiveFooter);
    exporter->add_option("--db", o.archiveLocation, "the archive (default: see below)")
        ->option_text("DB");
    exporter->add_option("-t,--type", o.frameType, "frame type exported (default 1)")
        ->option_text("1|2")
        ->check(frameTypeCheck());
    exporter->add_option("--from", from, std::string("first reception: ") + kTimeHelp)
        ->option_text("TIME")
        ->check(instantCheck());
    exporter->add_option("--to", to, std::string("last reception: ") + kTimeHelp)
        ->option_text("TIME")
        ->check(instantCheck());
    exporter
        ->add_option("-o,--output", o.outputPath,
                     "write the CSV to FILE instead of standard output (- is standard "
                     "output), replaced whole at the end")
        ->option_text("FILE");

    CLI::App* uploader = archive->add_subcommand(
        "upload", "Sends the station's own receptions that the archive holds and the SiDS server\n"
                  "at URL has not accepted yet, with a progress line and a summary.");
    uploader->footer(kArchiveFooter);
    uploader->add_option("--db", o.archiveLocation, "the archive (default: see below)")
        ->option_text("DB");
    UploadOptionTexts archiveUpload;
    addUploadOptions(*uploader, o, archiveUpload, "the SiDS server's address");
    archiveUpload.upload->required();
    uploader
        ->add_option("--own", o.ownRecordings,
                     "a recording of this station's own (KISS capture or SatNOGS export): its "
                     "telemetry frames are archived and counted among the own receptions first; "
                     "may be given more than once")
        ->option_text("FILE");
    uploader->add_flag("-v,--verbose", verbose, "a line per reception sent");

    // Which help a usage error points at: the innermost command named.
    const auto helpCommand = [&] {
        if (import->parsed()) return std::string("tq3-cli archive import --help");
        if (exporter->parsed()) return std::string("tq3-cli archive export --help");
        if (uploader->parsed()) return std::string("tq3-cli archive upload --help");
        if (archive->parsed()) return std::string("tq3-cli archive --help");
        return std::string("tq3-cli --help");
    };

    std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them so
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        return 0;
    } catch (const CLI::RequiredError& error) {
        if (archive->parsed() && !import->parsed() && !exporter->parsed() && !uploader->parsed())
            return usageError(err, "archive needs import, export or upload", helpCommand());
        return usageError(err, faultOf(error), helpCommand());
    } catch (const CLI::ExtrasError& error) {
        const std::string text = error.what();
        const std::string extra = text.substr(text.find(": ") + 2);
        if (archive->parsed() && !import->parsed() && !exporter->parsed() && !uploader->parsed())
            return usageError(err, "archive takes import, export or upload, not '" + extra + "'",
                              helpCommand());
        if (uploader->parsed() && !extra.starts_with("-"))
            return usageError(err,
                              "archive upload reads no input files, not '" + extra +
                                  "' (a recording of this station's own goes after --own)",
                              helpCommand());
        if (exporter->parsed() && !extra.starts_with("-"))
            return usageError(err, "archive export reads no input files, not '" + extra + "'",
                              helpCommand());
        return usageError(err, faultOf(error), helpCommand());
    } catch (const CLI::ParseError& error) {
        return usageError(err, faultOf(error), helpCommand());
    }
    // Unknown options of tq3-cli itself (an input may not start with '-': put -- before it).
    // (CLI11 keeps the "--" that ends the options among them.)
    for (const std::string& extra : app.remaining())
        if (extra != "--") return usageError(err, "unknown option " + extra, helpCommand());

    if (archive->parsed() && !import->parsed() && !exporter->parsed() && !uploader->parsed())
        return usageError(err, "archive needs import, export or upload", helpCommand());
    if (format != "auto")
        o.format = format == "kiss" ? InputKind::kissCapture : InputKind::satnogsExport;
    o.verbosity = quiet ? -1 : verbose;
    if (o.outputPath == "-") o.outputPath.clear();

    if (exporter->parsed()) {
        o.command = CliOptions::Command::archiveExport;
        if (!from.empty()) {
            o.fromMs = *parseUtcInstant(from);
            o.fromGiven = true;
        }
        if (!to.empty()) o.toMs = *parseUtcInstant(to);
        if (o.fromMs > o.toMs)
            return usageError(err, "--from " + from + " is after --to " + to, helpCommand());
        if (o.archiveLocation.empty()) o.archiveLocation = defaultArchiveLocation();
        return o;
    }
    if (uploader->parsed()) {
        o.command = CliOptions::Command::archiveUpload;
        if (const auto fault = uploadFault(o, archiveUpload))
            return usageError(err, *fault, helpCommand());
        if (o.archiveLocation.empty()) o.archiveLocation = defaultArchiveLocation();
        return o;
    }
    if (import->parsed()) {
        o.command = CliOptions::Command::archiveImport;
        if (o.inputs.empty())
            return usageError(err, "no input given (name a file, or - for standard input)",
                              helpCommand());
        if (o.archiveLocation.empty()) o.archiveLocation = defaultArchiveLocation();
        return o;
    }

    if (!o.liveEndpoint.empty()) {
        o.command = CliOptions::Command::live;
        if (namesSerialDevice(o.liveEndpoint))
            o.liveDevice = o.liveEndpoint;
        else if (baudOption->count() > 0)
            return usageError(err, "--baud goes with a serial device, not " + o.liveEndpoint,
                              helpCommand());
        else
            parseEndpoint(o.liveEndpoint, o.liveHost, o.livePort);
        if (!o.inputs.empty())
            return usageError(err, "--live reads no input files, not '" + o.inputs.front() + "'",
                              helpCommand());
        if (const auto fault = uploadFault(o, liveUpload))
            return usageError(err, *fault, helpCommand());
        if (!o.uploadUrl.empty() && o.archiveLocation.empty())
            o.archiveLocation = defaultArchiveLocation(); // the outbox
    } else if (o.inputs.empty()) {
        return usageError(err, "no input given (name a file, or - for standard input)",
                          helpCommand());
    }
    if (!o.type2OutputPath.empty() && o.frameType != 1)
        return usageError(err, "--type2-out goes with --type 1 (-o holds the type-2 records)",
                          helpCommand());
    if (const auto clash = outputClash(o)) return usageError(err, *clash, helpCommand());
    return o;
}

} // namespace tq3
