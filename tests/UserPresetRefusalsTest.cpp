// A preset file is often written by hand or by another program: each entry that cannot be read is
// named with the member at fault and why, and the whole document when it holds no list.

#include "vantorell/UserPresets.h"

#include <gtest/gtest.h>

using namespace vantorell;

namespace
{
/** A stored list of one preset per name, in order, as the program writes it. */
juce::String documentOf (juce::StringArray const& names)
{
    std::vector<UserPreset> presets;
    for (auto const& name : names)
    {
        UserPreset p;
        p.id = "id-" + juce::String ((int) presets.size());
        p.name = name;
        presets.push_back (p);
    }
    return serializeUserPresets (presets);
}
} // namespace

TEST (UserPresetRefusals, EachEntryLeftOutIsNamedWithWhy)
{
    auto const longName = juce::String::repeatedString ("n", 65);
    auto text = documentOf ({ "Fractional", longName, "Good", "Loud" });
    // The first entry's profile and the last one's strength are spoiled.
    text = text.replaceFirstOccurrenceOf ("\"profile\": 1,", "\"profile\": 1.5,");
    auto const lastStrength = text.lastIndexOf ("\"strength\": ");
    text = text.substring (0, lastStrength) + "\"strength\": \"lots\"," +
           text.substring (lastStrength).fromFirstOccurrenceOf (",", false, false);

    juce::StringArray refusals;
    auto const parsed = parseUserPresets (text, refusals);
    ASSERT_EQ (parsed.size(), 1u) << text;
    EXPECT_EQ (parsed[0].name, "Good");
    ASSERT_EQ (refusals.size(), 3) << refusals.joinIntoString ("\n");
    EXPECT_EQ (
        refusals[0],
        "Preset 1 (\"Fractional\") was left out: \"profile\" must be a whole number from 1 to 8 (got 1.5).");
    EXPECT_TRUE (refusals[1].startsWith ("Preset 2 (\"nnnn")) << refusals[1];
    EXPECT_TRUE (refusals[1].endsWith ("the name has 65 characters. Use up to 64 characters."))
        << refusals[1];
    EXPECT_EQ (refusals[2],
               "Preset 4 (\"Loud\") was left out: \"strength\" must be a number from 0 to 1 (got \"lots\").");
}

TEST (UserPresetRefusals, ADocumentWithoutAListSaysWhy)
{
    struct Case
    {
        char const* text;
        char const* why;
    };
    Case const cases[] = {
        { "", "It is not a JSON object." },
        { "{\"version\": 4, \"presets\": []}", "Its \"version\" must be 1, 2 or 3 (got 4)." },
        { "{\"version\": 2}", "It has no \"presets\" list." },
    };
    for (auto const& c : cases)
    {
        juce::StringArray refusals;
        EXPECT_TRUE (parseUserPresets (c.text, refusals).empty()) << c.text;
        EXPECT_EQ (refusals, juce::StringArray (c.why)) << c.text;
    }
}
