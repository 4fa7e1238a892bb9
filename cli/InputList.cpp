#include "InputList.h"

#include "vantorell/FileReading.h"

#include <stdexcept>

namespace vantorell::cli
{

namespace
{
/** Largest list read: some 80 000 episodes at 200 bytes a line, far beyond a back catalogue,
    while a wrong file (an audio file, a device) is refused before it fills memory. */
constexpr size_t listSizeLimit = 16 * 1024 * 1024;

/** The text of a list file, which must be a regular file of at most listSizeLimit bytes of
    UTF-8. All reading of the file is here. @throws UsageError */
juce::String readListText (juce::File const& file)
{
    juce::MemoryBlock bytes;
    try
    {
        bytes = readRegularFile (file, listSizeLimit, "input list");
    }
    catch (std::runtime_error const& e)
    {
        throw UsageError (e.what()); // a list that cannot be read is a bad command line
    }
    auto const* text = static_cast<char const*> (bytes.getData());
    if (! juce::CharPointer_UTF8::isValidString (text, (int) bytes.getSize()))
        throw UsageError ("The input list " + file.getFullPathName().toStdString() + " is not UTF-8 text");
    return juce::String::fromUTF8 (text, (int) bytes.getSize());
}

/** The text of a string field of a JSON line, or a reason it is not one. */
std::optional<juce::String> stringField (juce::var const& object, char const* name, std::string& why)
{
    if (! object.hasProperty (name))
        return std::nullopt;
    auto const& v = object[name];
    if (! v.isString() || v.toString().isEmpty())
        why = std::string ("\"") + name + "\" must be a non-empty string";
    return v.toString();
}

/** A line that is a JSON object, or a reason it cannot be used. */
ListEntry jsonEntry (juce::String const& line, std::string& why)
{
    ListEntry e;
    juce::var v;
    if (juce::JSON::parse (line, v).failed() || ! v.isObject())
    {
        why = "not a JSON object";
        return e;
    }
    for (auto const& p : v.getDynamicObject()->getProperties())
        if (! juce::StringArray{ "input", "output", "tags" }.contains (p.name.toString()))
            why =
                "unknown field \"" + p.name.toString().toStdString() + "\" (input, output and tags are read)";
    auto const input = stringField (v, "input", why);
    if (! input && why.empty())
        why = "\"input\" is missing";
    e.input = input.value_or (juce::String());
    e.output = stringField (v, "output", why);
    if (v.hasProperty ("tags"))
    {
        auto const& tags = v["tags"];
        if (! tags.isObject())
            why = "\"tags\" must be an object with title, artist and album";
        else
            for (auto const& p : tags.getDynamicObject()->getProperties())
            {
                auto const name = p.name.toString();
                if (! p.value.isString())
                    why = "tag \"" + name.toStdString() + "\" must be a string";
                else if (name == "title")
                    e.tags.title = p.value.toString();
                else if (name == "artist")
                    e.tags.artist = p.value.toString();
                else if (name == "album")
                    e.tags.album = p.value.toString();
                else
                    why = "unknown tag \"" + name.toStdString() + "\" (title, artist and album are read)";
            }
    }
    return e;
}
} // namespace

std::vector<ListEntry> readInputList (juce::File const& file)
{
    auto const lines = juce::StringArray::fromLines (readListText (file));
    std::vector<ListEntry> entries;
    for (int i = 0; i < lines.size(); ++i)
    {
        auto const line = lines[i].trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        std::string why;
        auto entry =
            line.startsWithChar ('{') ? jsonEntry (line, why) : ListEntry{ line, std::nullopt, {}, 0 };
        if (! why.empty())
            throw UsageError (file.getFullPathName().toStdString() + ":" + std::to_string (i + 1) + ": " +
                              why);
        entry.line = i + 1;
        entries.push_back (std::move (entry));
    }
    if (entries.empty())
        throw UsageError ("The input list " + file.getFullPathName().toStdString() + " names no input");
    return entries;
}

Shard parseShard (juce::String const& text)
{
    auto const t = text.trim();
    auto whole = [] (juce::String const& s) -> std::optional<int>
    {
        if (s.isEmpty() || ! s.containsOnly ("0123456789") || s.length() > 6)
            return std::nullopt;
        return s.getIntValue();
    };
    auto const k = whole (t.upToFirstOccurrenceOf ("/", false, false));
    auto const n = whole (t.fromFirstOccurrenceOf ("/", false, false));
    if (! t.containsChar ('/') || ! k || ! n || *n < 1 || *k >= *n)
        throw UsageError ("--shard needs K/N with 0 <= K < N, e.g. 0/4 for the first of four (got \"" +
                          t.toStdString() + "\")");
    return { *k, *n };
}

} // namespace vantorell::cli
