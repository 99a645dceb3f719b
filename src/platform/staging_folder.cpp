/*
 * Builds a set of output files in a temporary folder beside their destination and moves them into
 * place by rename. The constructor first clears folders whose process is gone, then makes its own
 * with the current process id in its name. Callers fill it through the paths that entry gives and
 * then call publish, which may also move old targets into it. The destructor deletes whatever
 * remains, ignoring errors.
 */
#include "platform/staging_folder.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "platform/text_file.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

namespace fs = std::filesystem;

/// What stands at a path, links not followed.
enum class Standing {
    Nothing,  ///< no entry
    Folder,   ///< a folder
    Regular,  ///< a regular file
    Other,    ///< a symbolic link, a pipe, a device or a socket
};

Standing standing(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Standing::Nothing;
    if (S_ISDIR(info.st_mode)) return Standing::Folder;
    if (S_ISREG(info.st_mode)) return Standing::Regular;
    return Standing::Other;
}

/// Whether `name` is a staging folder name of `stem` (".stem.<pid>.XXXXXX") whose
/// process no longer runs.
bool stale_staging_name(std::string_view name, const std::string& stem) {
    const std::string prefix = "." + stem + ".";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    // At most nine digits keep the number within long and pid_t, and the last part must be as long
    // as the six characters mkdtemp fills in. For stem "out", ".out.4321.aB3xYz" leaves
    // "4321.aB3xYz": dot is 4 and 11 - 4 - 1 = 6, so it passes.
    if (dot == 0 || dot == std::string_view::npos || dot > 9 || rest.size() - dot - 1 != 6) return false;
    const std::string_view digits = rest.substr(0, dot);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // Signal 0 delivers nothing and only tests that the process exists. ESRCH means it does not;
    // EPERM means it runs under another user, so that folder stays.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_stale_staging(const std::string& parent, const std::string& stem) {
    // Names are gathered first so that nothing is deleted while the directory is still being read.
    std::vector<std::string> stale;
    if (DIR* dir = ::opendir(parent.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (stale_staging_name(entry->d_name, stem)) stale.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const std::string& name : stale) {
        const std::string path = (fs::path(parent) / name).string();
        std::error_code ec;
        if (standing(path) == Standing::Folder) fs::remove_all(path, ec);
    }
}

}  // namespace

StagingFolder::StagingFolder(const std::string& parent, const std::string& stem) {
    remove_stale_staging(parent, stem);
    std::string name = (fs::path(parent) / ("." + stem + "." + std::to_string(::getpid()) + ".XXXXXX")).string();
    // mkdtemp replaces the six X characters inside name itself, so path_ takes the string only
    // after the call.
    if (::mkdtemp(name.data()) == nullptr) raise_os_error(errno, parent);
    path_ = std::move(name);
}

StagingFolder::~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string StagingFolder::entry(const std::string& name) const { return (fs::path(path_) / name).string(); }

void StagingFolder::publish(const std::vector<Placement>& placements) {
    // Check every target first, and write through the targets that are not
    // replaced (links, pipes, devices): both may fail, and nothing is renamed yet.
    for (const Placement& p : placements) {
        const Standing staged = standing(entry(p.name));
        if (staged == Standing::Nothing) raise_os_error(ENOENT, entry(p.name));
        if (staged != Standing::Folder && standing(p.target) == Standing::Folder) raise_os_error(EISDIR, p.target);
    }
    std::vector<const Placement*> renames;
    for (const Placement& p : placements) {
        if (standing(entry(p.name)) == Standing::Regular && standing(p.target) == Standing::Other) {
            write_text_file(p.target, read_file_bytes(entry(p.name)));
        } else {
            renames.push_back(&p);
        }
    }
    for (const Placement* p : renames) {
        // A rename cannot put a folder over a file or over a folder with contents, so the old
        // target moves aside first. The counter gives each one its own name.
        if (standing(entry(p->name)) == Standing::Folder && standing(p->target) != Standing::Nothing) {
            // Whatever stood in the folder's place goes with the staging folder.
            const std::string replaced = entry(".replaced-" + std::to_string(++trash_count_));
            if (::rename(p->target.c_str(), replaced.c_str()) != 0) raise_os_error(errno, p->target);
        }
        if (::rename(entry(p->name).c_str(), p->target.c_str()) != 0) raise_os_error(errno, p->target);
    }
}

void StagingFolder::publish_all_into(const std::string& folder) {
    // The listing is completed before publish starts, because publish moves entries out of the
    // folder being listed. Sorting makes the order of the renames repeatable.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<Placement> placements;
    placements.reserve(names.size());
    for (std::string& name : names) {
        std::string target = (fs::path(folder) / name).string();
        placements.push_back({std::move(name), std::move(target)});
    }
    publish(placements);
}

}  // namespace ormavex
