#include "vantorell/TemporaryFiles.h"
#include "io/Scratch.h"
#include "vantorell/FileNames.h"
#include "vantorell/FileReading.h"
#include "vantorell/Records.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorell
{

namespace
{
std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

std::set<juce::String>& registry()
{
    static std::set<juce::String> paths;
    return paths;
}

juce::File systemTemporaryFolder()
{
    return detail::temporaryFolder();
}

constexpr int rememberedFolders = 20;              // the folders of a few weeks of a busy show's outputs
constexpr size_t maxRememberedFolderBytes = 65536; // twenty paths of any sensible length

/** Set by removeStaleFiles(): only a front end that cleans at its start remembers its folders. */
std::atomic<bool>& remembering()
{
    static std::atomic<bool> on{ false };
    return on;
}

juce::StringArray readRememberedFolders()
{
    try
    {
        auto const file = recentOutputFoldersFile();
        if (! file.existsAsFile())
            return {};
        auto const bytes = readRegularFile (file, maxRememberedFolderBytes, "list of output folders");
        juce::StringArray folders;
        auto const text =
            textOfBytes (std::string (static_cast<char const*> (bytes.getData()), bytes.getSize()));
        for (auto const& line : juce::StringArray::fromLines (text))
            if (juce::File::isAbsolutePath (line) && ! folders.contains (line))
                folders.add (line);
        return folders;
    }
    catch (...)
    {
        return {};
    }
}

/** Who left an unfinished output: its process and, for names that carry one, its host. */
struct PartOwner
{
    int pid = 0;
    juce::String host; // empty in the names of older versions, which carried none
};

/** The owner an unfinished output's name carries, "." NAME ".VANTORELL-" PID "-" 32 hex digits
    ["-" HOST] ".part" with NAME not empty; nothing for any other name. */
std::optional<PartOwner> ownerOfUnfinishedOutput (juce::String const& name)
{
    auto const marker = name.lastIndexOf (".VANTORELL-");
    if (! name.startsWithChar ('.') || ! name.endsWith (".part") || marker < 2)
        return std::nullopt;
    auto const owner = name.substring (marker + 11, name.length() - 5); // PID-HEX[-HOST]
    auto const pid = owner.upToFirstOccurrenceOf ("-", false, false);
    auto const rest = owner.fromFirstOccurrenceOf ("-", false, false);
    auto const id = rest.substring (0, 32);
    auto const host = rest.substring (32);
    if (pid.isEmpty() || pid.length() > 9 || ! pid.containsOnly ("0123456789") || id.length() != 32 ||
        ! id.containsOnly ("0123456789abcdef"))
        return std::nullopt;
    if (host.isNotEmpty() && (host.length() < 2 || ! host.startsWithChar ('-') ||
                              host.substring (1) != detail::hostTag (host.substring (1))))
        return std::nullopt;
    return PartOwner{ pid.getIntValue(), host.substring (1) };
}

/** Deletes the temporary files of processes that are gone; @returns them. */
std::vector<juce::File> removeStaleTemporaries()
{
    std::vector<juce::File> removed;
    for (auto const& f :
         systemTemporaryFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "VANTORELL-*"))
    {
        int const owner = detail::ownerOfTemporaryName (f.getFileName());
        if (owner <= 0 || detail::processIsRunning (owner))
            continue;
        // A folder of links to names that are not UTF-8 (links only: their targets stay).
        bool const links = f.isDirectory() && ! f.isSymbolicLink() && f.getFileExtension() == ".links";
        if (links ? f.deleteRecursively (false) : (! f.isDirectory() && f.deleteFile()))
            removed.push_back (f);
    }
    return removed;
}
} // namespace

void removeTemporaryFiles() noexcept
{
    try
    {
        std::lock_guard<std::mutex> const lock (registryLock());
        for (auto const& path : registry())
            ::unlink (path.toRawUTF8());
        registry().clear();
    }
    catch (...)
    {
    }
}

int removeStaleTemporaryFiles() noexcept
{
    try
    {
        return (int) removeStaleTemporaries().size();
    }
    catch (...)
    {
        return 0;
    }
}

std::vector<juce::File> removeStaleOutputs (juce::File const& folder) noexcept
{
    std::vector<juce::File> removed;
    try
    {
        for (auto const& f : folder.findChildFiles (juce::File::findFiles, false, ".*.VANTORELL-*.part"))
        {
            struct stat s = {};
            auto const owner = ownerOfUnfinishedOutput (f.getFileName());
            if (! owner || ::lstat (f.getFullPathName().toRawUTF8(), &s) != 0 || ! S_ISREG (s.st_mode))
                continue;
            // Another host's process ids (a machine or a container sharing the folder) say nothing
            // here: its parts are left for its own runs to clean.
            bool const ours = owner->host.isEmpty() || owner->host == detail::hostTag();
            if (ours && ! detail::processIsRunning (owner->pid) && ::unlink (f.getFullPathName().toRawUTF8()) == 0)
                removed.push_back (f);
        }
    }
    catch (...)
    {
    }
    return removed;
}

juce::File recentOutputFoldersFile()
{
    // The XDG base directory rules: a relative XDG_STATE_HOME is invalid and ignored.
    auto const configured = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    auto const base =
        juce::File::isAbsolutePath (configured) ? juce::File (configured) : juce::File ("~/.local/state");
    return base.getChildFile ("vantorell").getChildFile ("output-folders");
}

std::vector<juce::File> removeStaleFiles() noexcept
{
    std::vector<juce::File> removed;
    try
    {
        remembering().store (true);
        removed = removeStaleTemporaries();
        for (auto const& folder : readRememberedFolders())
            for (auto const& f : removeStaleOutputs (juce::File (folder)))
                removed.push_back (f);
    }
    catch (...)
    {
    }
    return removed;
}

namespace detail
{

juce::File temporaryFolder()
{
    return juce::File (juce::String (std::filesystem::temp_directory_path().string()));
}

void rememberOutputFolder (juce::File const& folder) noexcept
{
    if (! remembering().load())
        return;
    try
    {
        static std::mutex lock;
        static std::set<juce::String> done; // each folder is written once per process
        std::lock_guard<std::mutex> const hold (lock);
        auto const path = folder.getFullPathName();
        if (! done.insert (path).second)
            return;
        auto folders = readRememberedFolders();
        folders.removeString (path);
        folders.insert (0, path);
        folders.removeRange (rememberedFolders, folders.size());
        auto const file = recentOutputFoldersFile();
        // Written beside and moved into place: a reader never sees half a list.
        if (file.getParentDirectory().createDirectory())
            file.replaceWithText (folders.joinIntoString ("\n") + "\n", false, false, "\n");
    }
    catch (...)
    {
    }
}

juce::File temporaryFile (juce::String const& infix)
{
    auto const file = systemTemporaryFolder().getChildFile ("VANTORELL-" + infix + juce::String (::getpid()) +
                                                            "-" + juce::Uuid().toString() + ".wav");
    holdTemporary (file);
    return file;
}

void holdTemporary (juce::File const& file)
{
    std::lock_guard<std::mutex> const lock (registryLock());
    registry().insert (file.getFullPathName());
}

void releaseTemporary (juce::File const& file) noexcept
{
    if (file == juce::File())
        return;
    try
    {
        std::lock_guard<std::mutex> const lock (registryLock());
        ::unlink (file.getFullPathName().toRawUTF8());
        registry().erase (file.getFullPathName());
    }
    catch (...)
    {
    }
}

juce::String hostTag (juce::String const& name)
{
    juce::String tag;
    for (auto c : name.upToFirstOccurrenceOf (".", false, false))
        if (tag.length() < maxHostTagLength && (juce::CharacterFunctions::isLetterOrDigit (c) || c == '-') && c < 128)
            tag += juce::String::charToString (c);
    return tag;
}

juce::String hostTag()
{
    static juce::String const tag = []
    {
        char name[256] = {};
        return ::gethostname (name, sizeof name - 1) == 0 ? hostTag (juce::String::fromUTF8 (name)) : juce::String();
    }();
    return tag;
}

juce::String unfinishedOutputName (juce::String const& destinationName)
{
    auto const host = hostTag();
    return "." + destinationName + ".VANTORELL-" + juce::String (::getpid()) + "-" + juce::Uuid().toString() +
           (host.isEmpty() ? juce::String() : "-" + host) + ".part";
}

int ownerOfTemporaryName (juce::String const& name)
{
    // ...VANTORELL-[infix]PID-<32 hex digits>.<extension>
    auto const start = name.indexOf ("VANTORELL-");
    auto const dot = name.lastIndexOfChar ('.');
    if (start < 0 || dot < 0)
        return 0;
    auto const stem = name.substring (start, dot);
    auto const lastDash = stem.lastIndexOfChar ('-');
    auto const id = stem.substring (lastDash + 1);
    if (id.length() != 32 || ! id.containsOnly ("0123456789abcdef"))
        return 0;
    auto const before = stem.substring (0, lastDash);
    auto const pid = before.substring (before.lastIndexOfChar ('-') + 1);
    if (pid.isEmpty() || pid.length() > 9 || ! pid.containsOnly ("0123456789"))
        return 0;
    return pid.getIntValue();
}

bool processIsRunning (int pid)
{
    // Only "no such process" is proof that it is gone; any other answer keeps its files.
    return pid > 0 && ! (::kill (pid, 0) == -1 && errno == ESRCH);
}

} // namespace detail

ComparisonAsset::~ComparisonAsset()
{
    if (file != juce::File())
        detail::releaseTemporary (file);
}

} // namespace vantorell
