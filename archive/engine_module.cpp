#include "archive/postgres_archive.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace tq3 {

namespace {
using OpenEntry = Archive* (*)(const std::string& url, std::string* error, ArchiveUse use);

// Where the module may be: beside the program's own tree (build tree or a portable copy),
// in the library folder of the prefix the program was installed to (wherever that prefix
// now is), then the folder it was configured to be installed to.
std::vector<std::filesystem::path> moduleCandidates() {
    std::vector<std::filesystem::path> candidates;
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed) {
        candidates.push_back(self.parent_path() / ".." / "lib" / "tq3" / TQ3_POSTGRES_MODULE_NAME);
        candidates.push_back(self.parent_path() / ".." / TQ3_ENGINE_LIBDIR / "tq3" /
                             TQ3_POSTGRES_MODULE_NAME);
    }
    candidates.emplace_back(std::filesystem::path(TQ3_ENGINE_INSTALL_DIR) /
                            TQ3_POSTGRES_MODULE_NAME);
    return candidates;
}

// The module's entries, loaded once for the process (never unloaded: archives it made may live
// until exit); null entries and the reason when no candidate loads.
struct Entries {
    OpenEntry open = nullptr;
};
const Entries& loadEntries(std::string& reason) {
    static std::once_flag once;
    static Entries entries;
    static std::string failure;
    std::call_once(once, [] {
        for (const auto& path : moduleCandidates()) {
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                if (failure.empty()) failure = dlerror();
                continue;
            }
            entries.open = reinterpret_cast<OpenEntry>(dlsym(module, "tq3OpenPostgresArchive"));
            if (entries.open) return;
            failure = path.string() + " has no PostgreSQL engine";
        }
    });
    if (!entries.open) reason = "the PostgreSQL engine could not be loaded: " + failure;
    return entries;
}
} // namespace

std::unique_ptr<Archive> openPostgresArchive(const std::string& url, std::string& error,
                                             ArchiveUse use) {
    const OpenEntry entry = loadEntries(error).open;
    if (!entry) return nullptr;
    return std::unique_ptr<Archive>(entry(url, &error, use));
}

} // namespace tq3
