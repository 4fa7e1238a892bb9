#pragma once

#include "vantorell/Engine.h"
#include "vantorell/Records.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace vantorell::detail
{

/** A file being written next to its final name, so that the final name only ever appears with
    complete content. The file is created exclusively in the destination's folder as
    unfinishedOutputName() (".NAME.VANTORELL-PID-<32 hex>-HOST.part") and deleted by the destructor unless publish() gave it
    the final name. Not thread-safe: one owner. */
class PendingOutput
{
public:
    /** @param replace  whether publish() may take the name of an existing file (checkReplaceable())
        @throws std::runtime_error the folder messages of checkOutputFolder(). */
    explicit PendingOutput (juce::File destination, Replace replace = Replace::never);
    ~PendingOutput();
    PendingOutput (PendingOutput const&) = delete;
    PendingOutput& operator= (PendingOutput const&) = delete;

    /** The path to write (it exists, empty, when the constructor returns). */
    juce::File const& file() const { return pending; }

    /** Flushes the written file to disk and gives it the destination's name: never replacing a
        file, or with Replace::existing by a rename over the existing file (which keeps its
        permissions), so the name holds either the old or the new file whole, never neither.
        Once it returns the destination holds the complete file.
        @throws std::runtime_error "Export failed or destination already exists; choose a new
                filename" when the name was taken meanwhile (without Replace::existing), "Cannot
                save NAME: REASON", the messages of checkReplaceable(). */
    void publish();

private:
    juce::File destination, pending;
    Replace replace;
    bool published = false;
};

/** Gives the finished file complete the name destination, never replacing a file (with
    Replace::existing: a copy next to it that is renamed over an existing file): a hard link
    where the file system allows it (no copy; complete keeps its own name and owner), otherwise a
    copy into a PendingOutput that is published. Cancellation is honoured before the name appears,
    never after.
    @throws Cancelled, std::runtime_error the messages of PendingOutput and of the copy
            ("Preview read failed", "Incomplete preview read", "Export write failed: REASON"). */
void deliverFile (juce::File const& complete, juce::File const& destination, std::atomic<bool>& cancel,
                  ProgressCallback const& progress, Replace replace = Replace::never);

/** Work done on the complete copy before it takes its name (e.g. writing its tags). */
using BeforePublish = std::function<void (juce::File const& pending)>;

/** Copies source byte for byte into a new file at destination through a PendingOutput, reporting
    (fraction of bytes, text), and runs beforePublish (when given) on the copy before it takes the
    name. Cancellation is honoured before the name appears, never after.
    @throws std::runtime_error as deliverFile() and what beforePublish throws. */
void copyIntoPlace (juce::File const& source, juce::File const& destination, std::atomic<bool>& cancel,
                    ProgressCallback const& progress, juce::String const& text,
                    BeforePublish const& beforePublish = {}, Replace replace = Replace::never);

} // namespace vantorell::detail
