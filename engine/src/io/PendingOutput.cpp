#include "io/PendingOutput.h"
#include "core/Cancellation.h"
#include "io/Scratch.h"
#include "vantorell/Engine.h"
#include "vantorell/FileNames.h"
#include "vantorell/TemporaryFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorell
{

namespace
{
std::string const existingOutput = "Choose a new output filename; existing files are never overwritten";
std::string const takenMeanwhile = "Export failed or destination already exists; choose a new filename";

std::string reason (int error)
{
    return std::strerror (error);
}

std::string path (juce::File const& f)
{
    return f.getFullPathName().toStdString();
}

/** Creates path exclusively; returns 0 or the errno of the failure. */
int createExclusively (std::string const& path)
{
    int const fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close (fd);
    return 0;
}

/** Flushes a finished file (and then its folder) to disk, so that a name never points at data
    that a power cut could still lose. Best effort: a file system without fsync is not an error. */
void syncToDisk (juce::File const& f)
{
    for (auto const& p : { f, f.getParentDirectory() })
    {
        int const fd = ::open (p.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }
}

/** The path a delivered file takes: its folder as the program opens it, its name in the bytes it
    was given (see openableFile()). */
std::string deliveredPath (juce::File const& destination)
{
    return destination.getParentDirectory().getFullPathName().toStdString() + "/" +
           bytesOfText (destination.getFileName());
}

juce::File pendingPathFor (juce::File const& destination)
{
    return destination.getSiblingFile (detail::unfinishedOutputName (destination.getFileName()));
}

} // namespace

bool outputNameTaken (juce::File const& output)
{
    struct stat s = {};
    return ::lstat (deliveredPath (output).c_str(), &s) == 0;
}

void checkReplaceable (juce::File const& output, juce::File const& input)
{
    struct stat s = {};
    if (::lstat (deliveredPath (output).c_str(), &s) != 0)
        return;
    auto const refusal = [&] (char const* why) {
        return std::runtime_error ("Cannot replace " + output.getFileName().toStdString() + ": it is " + why);
    };
    if (S_ISDIR (s.st_mode))
        throw refusal ("a folder");
    if (S_ISLNK (s.st_mode))
        throw refusal ("a symbolic link");
    if (! S_ISREG (s.st_mode))
        throw refusal ("not a regular file");
    struct stat in = {};
    if (input != juce::File() && ::stat (input.getFullPathName().toRawUTF8(), &in) == 0 &&
        in.st_dev == s.st_dev && in.st_ino == s.st_ino)
        throw refusal ("the input");
}

void checkOutputFolder (juce::File const& output, Replace replace)
{
    auto const folder = output.getParentDirectory();
    if (! folder.exists())
        throw std::runtime_error ("Output folder does not exist: " + path (folder));
    if (! folder.isDirectory())
        throw std::runtime_error ("Output folder is not a folder: " + path (folder));
    if (replace == Replace::existing)
        checkReplaceable (output);
    else if (outputNameTaken (output))
        throw DestinationTaken (existingOutput);

    removeStaleOutputs (folder);
    detail::rememberOutputFolder (folder); // a run killed from here on may leave a part in it
    // The one reliable test of a folder (permissions, read-only mounts, quotas) is to create a file.
    auto const probe = pendingPathFor (output);
    if (int const error = createExclusively (probe.getFullPathName().toStdString()))
        throw std::runtime_error ("Cannot write to the output folder " + path (folder) + ": " +
                                  reason (error));
    ::unlink (probe.getFullPathName().toRawUTF8());
}

namespace detail
{

PendingOutput::PendingOutput (juce::File dest, Replace replaceExisting)
    : destination (std::move (dest))
    , pending (pendingPathFor (destination))
    , replace (replaceExisting)
{
    auto const folder = destination.getParentDirectory();
    if (! folder.isDirectory())
        throw std::runtime_error (
            (folder.exists() ? "Output folder is not a folder: " : "Output folder does not exist: ") +
            path (folder));
    rememberOutputFolder (folder);
    holdTemporary (pending);
    if (int const error = createExclusively (pending.getFullPathName().toStdString()))
    {
        releaseTemporary (pending);
        throw std::runtime_error ("Cannot write to the output folder " + path (folder) + ": " +
                                  reason (error));
    }
}

PendingOutput::~PendingOutput()
{
    releaseTemporary (pending);
}

void PendingOutput::publish()
{
    syncToDisk (pending);
    auto const fromPath = pending.getFullPathName().toStdString();
    auto const toPath = deliveredPath (destination);
    auto const from = fromPath.c_str(), to = toPath.c_str();

    struct stat existing = {};
    if (replace == Replace::existing && ::lstat (to, &existing) == 0)
    {
        // Asked for: the complete file takes the name in one step, so the old one stays whole
        // until then, and keeps who may read and write it.
        checkReplaceable (destination);
        ::chmod (from, existing.st_mode & 07777);
        if (::rename (from, to) != 0)
            throw std::runtime_error ("Cannot save " + destination.getFileName().toStdString() + ": " +
                                      reason (errno));
        published = true;
        releaseTemporary (pending);
        syncToDisk (destination);
        return;
    }

    // link() never replaces a file; file systems without hard links get renameat2's equivalent.
    int error = ::link (from, to) == 0 ? 0 : errno;
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS)
        error = ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (error == EINVAL || error == ENOSYS)
    {
        // Last resort where neither is available: claim the name, then move the file over our
        // own empty claim.
        error = createExclusively (to);
        if (error == 0 && ::rename (from, to) != 0)
        {
            error = errno;
            ::unlink (to);
        }
    }
    if (error == EEXIST)
        throw DestinationTaken (takenMeanwhile);
    if (error != 0)
        throw std::runtime_error ("Cannot save " + destination.getFileName().toStdString() + ": " +
                                  reason (error));

    published = true;
    releaseTemporary (pending); // a link leaves the pending name behind; a rename already took it
    syncToDisk (destination);
}

void copyIntoPlace (juce::File const& source, juce::File const& destination, CancelFlag& cancel,
                    ProgressCallback const& progress, juce::String const& text,
                    BeforePublish const& beforePublish, Replace replace)
{
    auto in = source.createInputStream();
    if (in == nullptr)
        throw std::runtime_error ("Preview audio is unavailable");

    PendingOutput out (destination, replace);
    std::unique_ptr<std::FILE, int (*) (std::FILE*)> file (
        std::fopen (out.file().getFullPathName().toRawUTF8(), "wb"), &std::fclose);
    if (file == nullptr)
        throw std::runtime_error ("Cannot write to the output folder " +
                                  path (destination.getParentDirectory()) + ": " + reason (errno));

    auto const total = in->getTotalLength();
    juce::int64 copied = 0;
    std::vector<char> chunk (65536);
    for (;;)
    {
        throwIfCancelled (cancel);
        int const got = in->read (chunk.data(), (int) chunk.size());
        if (got < 0)
            throw std::runtime_error ("Preview read failed");
        if (got == 0)
            break;
        if (std::fwrite (chunk.data(), 1, (size_t) got, file.get()) != (size_t) got)
            throw std::runtime_error ("Export write failed: " + reason (errno));
        copied += got;
        if (progress)
            progress ((double) copied / (double) std::max<juce::int64> (total, 1), text);
    }
    if (copied != total)
        throw std::runtime_error ("Incomplete preview read");
    if (std::fflush (file.get()) != 0 || std::fclose (file.release()) != 0)
        throw std::runtime_error ("Export write failed: " + reason (errno));

    if (beforePublish)
        beforePublish (out.file());
    throwIfCancelled (cancel);
    out.publish();
}

void deliverFile (juce::File const& complete, juce::File const& destination, CancelFlag& cancel,
                  ProgressCallback const& progress, Replace replace)
{
    throwIfCancelled (cancel);
    // A file to replace is replaced by a copy made next to it, which alone can take its name in one step.
    if (replace == Replace::existing && outputNameTaken (destination))
    {
        copyIntoPlace (complete, destination, cancel, progress, "Saving verified preview", {}, replace);
        return;
    }
    syncToDisk (complete);
    if (::link (complete.getFullPathName().toRawUTF8(), deliveredPath (destination).c_str()) == 0)
    {
        syncToDisk (destination);
        return;
    }
    if (errno == EEXIST && replace == Replace::existing)
    {
        copyIntoPlace (complete, destination, cancel, progress, "Saving verified preview", {}, replace);
        return;
    }
    if (errno == EEXIST)
        throw DestinationTaken (takenMeanwhile);
    // Another file system (or one without hard links): copy next to the final name first.
    copyIntoPlace (complete, destination, cancel, progress, "Saving verified preview", {}, replace);
}

} // namespace detail

void saveNewFile (juce::MemoryBlock const& bytes, juce::File const& destination)
{
    checkOutputFolder (destination);
    detail::PendingOutput out (destination);
    std::unique_ptr<std::FILE, int (*) (std::FILE*)> file (
        std::fopen (out.file().getFullPathName().toRawUTF8(), "wb"), &std::fclose);
    if (file == nullptr)
        throw std::runtime_error ("Cannot write to the output folder " +
                                  path (destination.getParentDirectory()) + ": " + reason (errno));
    if (std::fwrite (bytes.getData(), 1, bytes.getSize(), file.get()) != bytes.getSize() ||
        std::fflush (file.get()) != 0 || std::fclose (file.release()) != 0)
        throw std::runtime_error ("Cannot save " + destination.getFileName().toStdString() + ": " +
                                  reason (errno));
    out.publish();
}

} // namespace vantorell
