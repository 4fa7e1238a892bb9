#include "io/PendingOutput.h"
#include "core/Cancellation.h"
#include "io/Scratch.h"
#include "vantorell/Engine.h"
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

/** Creates name exclusively; returns 0 or the errno of the failure. */
int createExclusively (juce::File const& f)
{
    int const fd = ::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

juce::File pendingPathFor (juce::File const& destination)
{
    return destination.getSiblingFile ("." + destination.getFileName() + ".VANTORELL-" +
                                       detail::machineName() + "-" + juce::String (::getpid()) + "-" +
                                       juce::Uuid().toString() + ".part");
}

/** True when an unfinished output's name says it was begun on this machine, or names no machine
    (as earlier versions wrote them): only then does its process id say whether its run is gone. */
bool begunHere (juce::String const& name)
{
    // .NAME.VANTORELL-[MACHINE-]PID-ID.part; NAME itself may hold "VANTORELL-".
    auto const ownerAndId =
        name.fromLastOccurrenceOf (".VANTORELL-", false, false).upToLastOccurrenceOf ("-", false, false);
    if (! ownerAndId.containsChar ('-'))
        return true;
    return ownerAndId.upToLastOccurrenceOf ("-", false, false) == detail::machineName();
}

/** Deletes unfinished outputs of runs on this machine that are gone from folder. Those begun on
    other machines (a folder shared by the shards of a cluster run) are left alone: their process
    ids mean nothing here. */
void removeStalePendingOutputs (juce::File const& folder)
{
    for (auto const& f : folder.findChildFiles (juce::File::findFiles, false, ".*.VANTORELL-*.part"))
    {
        int const owner = detail::ownerOfTemporaryName (f.getFileName());
        if (owner > 0 && begunHere (f.getFileName()) && ! detail::processIsRunning (owner))
            f.deleteFile();
    }
}
} // namespace

void checkOutputFolder (juce::File const& output)
{
    auto const folder = output.getParentDirectory();
    if (! folder.exists())
        throw std::runtime_error ("Output folder does not exist: " + path (folder));
    if (! folder.isDirectory())
        throw std::runtime_error ("Output folder is not a folder: " + path (folder));
    if (output.exists())
        throw std::runtime_error (existingOutput);

    removeStalePendingOutputs (folder);
    // The one reliable test of a folder (permissions, read-only mounts, quotas) is to create a file.
    auto const probe = pendingPathFor (output);
    if (int const error = createExclusively (probe))
        throw std::runtime_error ("Cannot write to the output folder " + path (folder) + ": " +
                                  reason (error));
    ::unlink (probe.getFullPathName().toRawUTF8());
}

namespace detail
{

juce::String machineName()
{
    char host[256] = {};
    auto const name = ::gethostname (host, sizeof host - 1) == 0 ? juce::String (host) : juce::String();
    auto const kept =
        name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-")
            .toLowerCase();
    return kept.isEmpty() ? juce::String ("host") : kept;
}

PendingOutput::PendingOutput (juce::File dest)
    : destination (std::move (dest))
    , pending (pendingPathFor (destination))
{
    auto const folder = destination.getParentDirectory();
    if (! folder.isDirectory())
        throw std::runtime_error (
            (folder.exists() ? "Output folder is not a folder: " : "Output folder does not exist: ") +
            path (folder));
    holdTemporary (pending);
    if (int const error = createExclusively (pending))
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
    auto const from = pending.getFullPathName().toRawUTF8();
    auto const to = destination.getFullPathName().toRawUTF8();

    // link() never replaces a file; file systems without hard links get renameat2's equivalent.
    int error = ::link (from, to) == 0 ? 0 : errno;
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS)
        error = ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (error == EINVAL || error == ENOSYS)
    {
        // Last resort where neither is available: claim the name, then move the file over our
        // own empty claim.
        error = createExclusively (destination);
        if (error == 0 && ::rename (from, to) != 0)
        {
            error = errno;
            ::unlink (to);
        }
    }
    if (error == EEXIST)
        throw std::runtime_error (takenMeanwhile);
    if (error != 0)
        throw std::runtime_error ("Cannot save " + destination.getFileName().toStdString() + ": " +
                                  reason (error));

    published = true;
    releaseTemporary (pending); // a link leaves the pending name behind; a rename already took it
    syncToDisk (destination);
}

void copyIntoPlace (juce::File const& source, juce::File const& destination, std::atomic<bool>& cancel,
                    ProgressCallback const& progress, juce::String const& text,
                    BeforePublish const& beforePublish)
{
    auto in = source.createInputStream();
    if (in == nullptr)
        throw std::runtime_error ("Preview audio is unavailable");

    PendingOutput out (destination);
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

void deliverFile (juce::File const& complete, juce::File const& destination, std::atomic<bool>& cancel,
                  ProgressCallback const& progress)
{
    throwIfCancelled (cancel);
    syncToDisk (complete);
    if (::link (complete.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0)
    {
        syncToDisk (destination);
        return;
    }
    if (errno == EEXIST)
        throw std::runtime_error (takenMeanwhile);
    // Another file system (or one without hard links): copy next to the final name first.
    copyIntoPlace (complete, destination, cancel, progress, "Saving verified preview");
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
