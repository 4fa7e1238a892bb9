/*
 * Lists, exports and imports the user's saved presets. presetsCommand picks the action from the
 * first word and passes the same Args on, so positional[0] is still the action and names or a file
 * start at index 1. The actions load the presets from userSettingsFile(), and only import writes
 * back to it. Wrong usage is thrown as UsageError and other failures as std::runtime_error or
 * whatever the called function throws, while import also returns 1 when it had to leave presets
 * out.
 */
#include "Commands.h"
#include "Json.h"
#include "Progress.h"
#include "TerminalText.h"
#include "vantorell/Engine.h"
#include "vantorell/UserPresetStore.h"

#include <iostream>

namespace vantorell::cli
{

namespace
{
/** The command line's word for an optional built-in preset from a catalogue table, or "custom". */
template <typename Table, typename Preset>
juce::String presetWord (Table const& table, std::optional<Preset> preset)
{
    // An empty optional and a preset without a table entry both fall through to "custom".
    if (preset)
        for (auto const& entry : table)
            if (entry.preset == *preset)
                return entry.name;
    return "custom";
}

juce::String targetWord (LoudnessTarget target)
{
    // A target outside the table gives a null entry and becomes "custom"; both callers put the
    // LUFS number beside the word, so the actual target is still told.
    auto const* entry = loudnessTargetEntry (target);
    return entry != nullptr ? juce::String (entry->name) : juce::String ("custom");
}

juce::String formatWord (ExportFormat const& f)
{
    return exportFormatName (f);
}

// The words come from the preset itself and the numbers from its settings, so an entry whose word
// is "custom" still carries the values in use.
juce::var presetJson (UserPreset const& p)
{
    auto const& s = p.settings;
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("name", p.name);
    o->setProperty ("kind", "saved");
    o->setProperty ("target", targetWord (p.target));
    o->setProperty ("targetLUFS", json::decibels (s.targetLUFS));
    o->setProperty ("leveling", presetWord (levelingStyles, p.processing));
    o->setProperty ("strength", s.strength);
    o->setProperty ("naturalness", s.naturalness);
    auto const* preservation = preservationEntry (s.preservation);
    // Unlike the other words, a preservation without an entry is written as an empty string, not
    // as "custom".
    o->setProperty ("preservation", preservation != nullptr ? preservation->name : "");
    o->setProperty ("speechAware", s.speechAware);
    o->setProperty ("protectMusic", s.protectMusic);
    o->setProperty ("shortenPauses", s.shortenPauses);
    o->setProperty ("trimEdges", s.trimEdges);
    o->setProperty ("pauses", presetWord (pausePresets, p.pauses));
    o->setProperty ("minimumPause", json::seconds (s.minimumPause));
    o->setProperty ("retainedPause", json::seconds (s.retainedPause));
    o->setProperty ("format", formatWord (p.format));
    // The returned var takes its own reference to the object, which therefore outlives the local
    // pointer.
    return o.get();
}

// One preset as a line of text: a targetLUFS of -16 outside the table begins "-16.0 LUFS
// (custom)". The pause preset is named only when pauses are shortened; otherwise the line says
// "kept", whatever p.pauses holds.
juce::String presetLine (UserPreset const& p)
{
    auto const& s = p.settings;
    return juce::String (s.targetLUFS, 1) + " LUFS (" + targetWord (p.target) + "), leveling " +
           presetWord (levelingStyles, p.processing) + ", pauses " +
           (s.shortenPauses ? presetWord (pausePresets, p.pauses) + " (shortened)" : juce::String ("kept")) +
           ", " + formatWord (p.format);
}

int listPresets (Args& args)
{
    bool const json = args.flag ("--json");
    args.requireNoOthers();
    // The one word allowed is "list" itself.
    if (args.positional.size() != 1)
        throw UsageError ("presets list takes no other argument");
    auto const store = userSettingsFile();
    auto const saved = loadUserPresets (store);
    if (json)
    {
        juce::Array<juce::var> results;
        // Built-in entries have only name, kind and label, so a reader of the JSON should look at
        // "kind" before expecting the settings that saved entries carry.
        for (auto const& style : levelingStyles)
        {
            juce::DynamicObject::Ptr o (new juce::DynamicObject());
            o->setProperty ("name", style.name);
            o->setProperty ("kind", "built-in");
            o->setProperty ("label", style.label);
            results.add (o.get());
        }
        for (auto const& p : saved)
            results.add (presetJson (p));
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("results", results);
        o->setProperty ("store", store.getFullPathName());
        std::cout << json::format (o.get()) << std::endl;
        return 0;
    }
    std::cout << "Built-in leveling presets:\n";
    // Names of up to 12 characters are padded so that the labels line up; a longer name is not cut
    // and pushes its label to the right.
    for (auto const& style : levelingStyles)
        std::cout << "  " << juce::String (style.name).paddedRight (' ', 12) << style.label << "\n";
    if (saved.empty())
    {
        std::cout << "No saved presets in " << printable (store.getFullPathName())
                  << " (save one in the window, or use presets import FILE).\n";
        return 0;
    }
    std::cout << "Saved presets (" << printable (store.getFullPathName()) << "):\n";
    for (auto const& p : saved)
        std::cout << "  " << printable (p.name).quoted() << ": " << presetLine (p) << "\n";
    return 0;
}

// Writes the named presets, or all saved ones when no name is given, to a new file.
int exportPresets (Args& args)
{
    auto const output = args.value ("-o");
    args.requireNoOthers();
    if (! output)
        throw UsageError ("presets export needs -o FILE");
    auto const file = pathArgument (*output);
    auto const saved = loadUserPresets (userSettingsFile());
    std::vector<UserPreset> chosen;
    // Starts at 1 to pass over the word "export". An unknown name throws before anything is
    // written, and the chosen presets keep the order of the command line.
    for (int i = 1; i < args.positional.size(); ++i)
    {
        auto const* p = findUserPreset (saved, args.positional[i]);
        if (p == nullptr)
            throw std::runtime_error ("No saved preset is named \"" + args.positional[i].toStdString() +
                                      "\" (see vantorell-cli presets list)");
        chosen.push_back (*p);
    }
    if (args.positional.size() == 1)
        chosen = saved;
    // Reached only when no names were given and nothing is saved, since an unknown name has
    // already thrown.
    if (chosen.empty())
        throw std::runtime_error ("There are no saved presets to export");
    // Delivered like every output: beside the name first, which it then takes without replacing
    // anything (a dangling symbolic link included), so two exports to one name never both succeed.
    auto const text = serializeUserPresets (chosen);
    // Only a taken name is reworded here; any other failure to write reaches the caller as it was
    // thrown.
    try
    {
        saveNewFile (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), file);
    }
    catch (DestinationTaken const&)
    {
        throw std::runtime_error ("Choose a new file name; existing files are never overwritten");
    }
    if (talkative())
        std::cout << "Exported " << (int) chosen.size() << " preset(s) to "
                  << printable (file.getFullPathName()) << "\n";
    return 0;
}

// Merges the presets of one file into the saved ones. Returns 0 when none was refused or dropped,
// and 1 otherwise, even if other presets were added and saved.
int importPresets (Args& args)
{
    args.requireNoOthers();
    if (args.positional.size() != 2)
        throw UsageError ("presets import takes exactly one FILE");
    auto const file = pathArgument (args.positional[1]);
    juce::StringArray refusals;
    // Reasons for refused entries gather in refusals and are used twice: in the error when no
    // preset could be read, and in the warning when only some could.
    auto const incoming = readUserPresetFile (file, refusals);
    // Each entry left out is named with why, after the file's name.
    auto const refused = [&]
    {
        juce::String text;
        for (auto const& why : refusals)
            text << "\n  " << why;
        return text;
    };
    if (incoming.empty())
        throw std::runtime_error (
            (file.getFileName() + " holds no presets Vantorell can read" + refused()).toStdString());
    auto const store = userSettingsFile();
    auto const result = importUserPresets (loadUserPresets (store), incoming);
    // Nothing is written when every preset was already saved or was dropped, which leaves the
    // store as it was.
    if (! result.added.isEmpty())
        saveUserPresets (store, result.presets);
    if (talkative())
    {
        if (! result.added.isEmpty())
            std::cout << "Added: " << printable (result.added.joinIntoString (", ")) << "\n";
        if (! result.unchanged.isEmpty())
            std::cout << "Already saved: " << printable (result.unchanged.joinIntoString (", ")) << "\n";
    }
    // Goes to stderr outside the talkative() check, so that a quiet run still tells what was left
    // out.
    if (! refusals.isEmpty())
        std::cerr << printable (file.getFileName() + ": some presets were not added:" + refused(), true)
                  << "\n";
    // By now the presets that did fit have been saved; the 1 only reports that the rest did not.
    if (! result.dropped.isEmpty())
    {
        std::cerr << "Not added, " << maximumUserPresets
                  << " presets are saved already: " << printable (result.dropped.joinIntoString (", "))
                  << "\n";
        return 1;
    }
    return refusals.isEmpty() ? 0 : 1;
}
} // namespace

int presetsCommand (Args& args)
{
    // Without an action the empty string matches none of the names below and ends in the same
    // usage error as an unknown word.
    auto const action = args.positional.isEmpty() ? juce::String() : args.positional[0];
    if (action == "list")
        return listPresets (args);
    if (action == "export")
        return exportPresets (args);
    if (action == "import")
        return importPresets (args);
    throw UsageError ("presets needs list, export or import (see vantorell-cli presets --help)");
}

} // namespace vantorell::cli
