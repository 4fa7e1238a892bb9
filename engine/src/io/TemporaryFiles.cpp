#include "vantorell/TemporaryFiles.h"
#include "io/Scratch.h"
#include "vantorell/Records.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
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
    return juce::File (juce::String (std::filesystem::temp_directory_path().string()));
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
    int removed = 0;
    try
    {
        for (auto const& f :
             systemTemporaryFolder().findChildFiles (juce::File::findFiles, false, "VANTORELL-*"))
        {
            int const owner = detail::ownerOfTemporaryName (f.getFileName());
            if (owner > 0 && ! detail::processIsRunning (owner) && f.deleteFile())
                ++removed;
        }
    }
    catch (...)
    {
    }
    return removed;
}

namespace detail
{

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
    return pid > 0 && (::kill (pid, 0) == 0 || errno == EPERM);
}

} // namespace detail

ComparisonAsset::~ComparisonAsset()
{
    if (file != juce::File())
        detail::releaseTemporary (file);
}

} // namespace vantorell
