#pragma once
// A hidden folder in which a run makes its set of output files before it puts
// them in their places all at once, so that an interrupted or failed run leaves
// the earlier run's set as it was.
#include <string>
#include <utility>
#include <vector>

namespace ormavex {

/// A new hidden folder ".<stem>.<pid>.XXXXXX" inside an existing folder. It is
/// removed, with whatever is still in it, when this object goes. Staging folders
/// of the same stem that a killed run left behind (their process no longer runs)
/// are removed when a new one is made beside them.
class StagingFolder {
public:
    /// Makes the folder inside `parent`. Raises OSError (naming `parent`) when it cannot.
    StagingFolder(const std::string& parent, const std::string& stem);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    /// The folder's path.
    const std::string& path() const { return path_; }
    /// The path of `name` inside the folder.
    std::string entry(const std::string& name) const;

    /// One staged entry and the place it goes to.
    struct Placement {
        std::string name;    ///< the entry's name in the staging folder
        std::string target;  ///< its path when published
    };
    /// Puts each staged entry in its place. A regular file or a folder is renamed
    /// over its target; a folder that stood there goes away. A target that is a
    /// symbolic link or no regular file receives the staged file's text through
    /// the atomic text writer (which writes through links and into pipes). Every
    /// target is checked before anything moves: a file whose target is a folder
    /// raises OSError and leaves all in place. The renames run with no interrupt
    /// check between them.
    void publish(const std::vector<Placement>& placements);
    /// Publishes every entry of the folder into `folder`, under its own name.
    void publish_all_into(const std::string& folder);

private:
    std::string path_;
    int trash_count_ = 0;
};

}  // namespace ormavex
