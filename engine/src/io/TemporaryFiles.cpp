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

/** An unfinished output's name: "." NAME ".VANTORELL-" PID "-" 32 hex digits ".part", NAME not empty. */
bool isUnfinishedOutputName (juce::String const& name)
{
    auto const marker = name.lastIndexOf (".VANTORELL-");
    if (! name.startsWithChar ('.') || ! name.endsWith (".part") || marker < 2)
        return false;
    auto const owner = name.substring (marker + 11, name.length() - 5); // PID-HEX
    auto const pid = owner.upToFirstOccurrenceOf ("-", false, false);
    auto const id = owner.fromFirstOccurrenceOf ("-", false, false);
    return pid.isNotEmpty() && pid.length() <= 9 && pid.containsOnly ("0123456789") && id.length() == 32 &&
           id.containsOnly ("0123456789abcdef");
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
            if (! isUnfinishedOutputName (f.getFileName()) ||
                ::lstat (f.getFullPathName().toRawUTF8(), &s) != 0 || ! S_ISREG (s.st_mode))
                continue;
            if (! detail::processIsRunning (detail::ownerOfTemporaryName (f.getFileName())) &&
                ::unlink (f.getFullPathName().toRawUTF8()) == 0)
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
