// Stored presets read from odd text: overlong numbers, truncated documents, surrogate pairs, and
// the starting points the start helper offers.

#include "UserPresetsFixtures.h"
#include "vantorell/UserPresets.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace vantorell;
using namespace vantorell::presettests;

//==============================================================================
// Damaged text

TEST (UserPresets, OverlongNumbersOnlyCostTheirOwnEntry)
{
    // Integer literals beyond 64 bits and exponents beyond 32 bits must neither wrap nor break the reader.
    struct Case
    {
        char const* what;
        char const* key;
        char const* literal;
        bool accepted;
        double strength;
    };
    Case const cases[] = {
        { "profile beyond 64 bits", "profile", "100000000000000000001", false, 0.0 },
        { "negative profile beyond 64 bits", "profile", "-9223372036854775809", false, 0.0 },
        { "bleedReduction beyond 64 bits", "bleedReduction", "18446744073709551617", false, 0.0 },
        { "strength with a long mantissa", "strength", "100000000000000000000000e-24", true, 0.1 },
        { "strength with a long fraction", "strength", "0.2500000000000000000000000000001", true, 0.25 },
        { "strength with leading zeros", "strength", "0000000000000000000000000.75", true, 0.75 },
        { "strength with a huge exponent", "strength", "1e99999999999", false, 0.0 },
        { "strength with a huge negative exponent", "strength", "5e-99999999999", true, 0.0 },
        { "unknown member beyond 64 bits", "extra", "123456789012345678901234567890", true, 0.5 },
    };
    auto const good = juce::JSON::toString (asVar (validEntry ("good", "Good")));
    for (auto const& c : cases)
    {
        auto damaged = validEntry ("damaged", "Damaged");
        damaged->removeProperty (c.key);
        auto const damagedText =
            juce::JSON::toString (asVar (damaged))
                .replaceFirstOccurrenceOf ("{", "{\"" + juce::String (c.key) + "\": " + c.literal + ", ");
        auto const text = "{\"version\": 2, \"presets\": [" + damagedText + ", " + good + "]}";
        auto const parsed = parseUserPresets (text);
        EXPECT_EQ (idsOf (parsed), c.accepted ? "damaged,good" : "good") << c.what;
        if (c.accepted && ! parsed.empty())
        {
            EXPECT_DOUBLE_EQ (parsed[0].settings.strength, c.strength) << c.what;
        }
    }
}

TEST (UserPresets, TruncatedAndOddTextGivesAnEmptyList)
{
    auto const full = documentOf (2, { asVar (validEntry()) });
    // Every prefix of a sound document, including ones that end inside a number or after a minus sign.
    for (int length = 0; length < full.length(); ++length)
        EXPECT_TRUE (parseUserPresets (full.substring (0, length)).empty()) << full.substring (0, length);

    ASSERT_TRUE (full.contains ("\"preservation\": 2") && full.contains ("\"strength\": 0.5"));
    juce::String const odd[] = {
        "{\"version\": 2, \"presets\": [-",
        "{\"version\": 2, \"presets\": [- ",
        // A minus sign without digits is not a number, even where a lenient reader would make one of it.
        full.replace ("\"preservation\": 2", "\"preservation\": -/"),
        full.replace ("\"preservation\": 2", "\"preservation\": -."),
        // Two exponents, the first one overlong: still not a number once the first is rewritten.
        full.replace ("\"strength\": 0.5", "\"strength\": 0e12345678901e-1"),
    };
    for (auto const& text : odd)
        EXPECT_TRUE (parseUserPresets (text).empty()) << text;

    // Deep nesting in an unknown member is refused as a whole rather than recursed into.
    auto const deep = "{\"version\": 2, \"x\": " + juce::String::repeatedString ("[", 100000) +
                      juce::String::repeatedString ("]", 100000) + ", \"presets\": [" +
                      juce::JSON::toString (asVar (validEntry())) + "]}";
    EXPECT_TRUE (parseUserPresets (deep).empty());
}

TEST (UserPresets, SurrogatePairsReadAsOneCharacter)
{
    // An escaped pair is one character, as JSON defines it; it counts once towards the 64.
    auto const name = juce::String::repeatedString ("\\ud83c\\udf99", 64);
    auto const text =
        juce::JSON::toString (asVar (validEntry())).replace ("\"Interview\"", "\"" + name + "\"");
    auto const parsed = parseUserPresets ("{\"version\": 2, \"presets\": [" + text + "]}");
    ASSERT_EQ (parsed.size(), 1u);
    EXPECT_EQ (parsed[0].name,
               juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\x99"), 64));
}

//==============================================================================
// Preset helper

TEST (UserPresets, HelperStartingPoints)
{
    auto defaultsWith = [] (std::function<void (Settings&)> change)
    {
        Settings s;
        change (s);
        return s;
    };
    struct Case
    {
        int choice;
        bool shortenPauses;
        Settings expected;
    };
    Case const cases[] = {
        { 0, false, Settings{} },
        { 3, false, Settings{} },
        { -1, false, Settings{} },
        { 3, true, defaultsWith ([] (Settings& s) { s.shortenPauses = true; }) },
        { 1, false,
          defaultsWith (
              [] (Settings& s)
              {
                  s.strength = 0.75;
                  s.naturalness = 90.0;
                  s.preservation = Preservation::High;
              }) },
        { 2, true,
          defaultsWith (
              [] (Settings& s)
              {
                  s.strength = 1.0;
                  s.naturalness = 0.0;
                  s.preservation = Preservation::MaximumConsistency;
                  s.speechAware = false;
                  s.protectMusic = false;
                  s.shortenPauses = true;
              }) },
        { 2, false,
          defaultsWith (
              [] (Settings& s)
              {
                  s.strength = 1.0;
                  s.naturalness = 0.0;
                  s.preservation = Preservation::MaximumConsistency;
                  s.speechAware = false;
                  s.protectMusic = false;
              }) },
    };
    for (auto const& c : cases)
        EXPECT_TRUE (sameSettings (helperPreset (c.choice, c.shortenPauses), c.expected))
            << "choice " << c.choice << (c.shortenPauses ? " shortening pauses" : "");
}
