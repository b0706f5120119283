#pragma once
// The mission archive: every received telemetry frame once, with its earliest reception.
// Opening one, by location.

#include <memory>
#include <optional>
#include <string>

#include "archive/archive_fetch_marks.h"
#include "archive/archive_outbox.h"
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"

namespace tq3 {

enum class ArchiveUse {
    shared,     // writers and readers come and go: live stations, the window, the history view
    bulkImport, // one import: a new SQLite archive is built aside and appears whole at its end
    read,       // export and the history view: an existing archive, read-only; nothing is made
};

// An open archive, each of its jobs: an engine writes, reads and keeps the outbox over one
// connection. Callers take the job they do (ArchiveWriter, ArchiveReader, ArchiveOutbox,
// ArchiveFetchMarks).
class Archive : public ArchiveWriter,
                public ArchiveReader,
                public ArchiveOutbox,
                public ArchiveFetchMarks {
public:
    // Writers and readers see the same mark.
    std::int64_t changeMark() override = 0;
};

// Opens the archive at a file path (SQLite) or a postgresql:// URL. Writers create it when
// missing and refuse anything that is not an archive of this version, changing nothing;
// ArchiveUse::read opens an existing archive only, read-only.
std::unique_ptr<Archive> openArchive(const std::string& location, std::string& error,
                                     ArchiveUse use = ArchiveUse::shared);
// archive.sqlite in the user's data directory ($XDG_DATA_HOME/tq3, else ~/.local/share/tq3).
std::string defaultArchiveLocation();
// True for a postgresql:// (or postgres://) URL, the scheme in any case.
bool isPostgresLocation(const std::string& location);
// Why a location that looks like a URL (scheme:/ or scheme://) is no archive location: an
// unknown or misspelt scheme is never taken for a file path. Empty for a file path or a
// PostgreSQL URL. The message shows the scheme only, never a password.
std::optional<std::string> archiveLocationFault(const std::string& location);
// The location as the engines take it: a PostgreSQL URL's scheme in lower case.
std::string normalArchiveLocation(const std::string& location);
// True when path, however spelt, is a SQLite archive's file or its -wal, -shm or -journal:
// writing an output there would destroy the archive.
bool namesArchiveFile(const std::string& path, const std::string& archiveLocation);
// Removes the scratch files of this process's unfinished SQLite imports (and their logs), so
// that a stop signal leaves none behind; the process ends right after.
void removeOwnScratchFiles();

} // namespace tq3
