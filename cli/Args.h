#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <stdexcept>

namespace vantorell::cli
{

/** A command line the user got wrong: printed with the program's name, exit code 2. */
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** The arguments of one command: positional values, --flags and options that take a value.
    Options are consumed as the command reads them; leftovers are refused. */
class Args
{
public:
    /** @param valueOptions  the options of this command that take a value (e.g. "--target", "-o") */
    Args (int argc, char** argv, int first, juce::StringArray const& valueOptions)
    {
        for (int i = first; i < argc; ++i)
        {
            juce::String const a (juce::CharPointer_UTF8 (argv[i]));
            if (valueOptions.contains (a))
            {
                if (i + 1 >= argc)
                    throw UsageError ((a + " needs a value").toStdString());
                values[a].add (juce::String (juce::CharPointer_UTF8 (argv[++i])));
            }
            else if (a.startsWith ("-") && a.length() > 1 && !looksNumeric (a))
                flags.add (a);
            else
                positional.add (a);
        }
    }

    /** True (and consumed) when the flag was given. */
    bool flag (char const* name)
    {
        if (!flags.contains (name))
            return false;
        flags.removeString (name);
        return true;
    }

    /** The last value of an option, consumed; empty when absent. */
    std::optional<juce::String> value (char const* name)
    {
        auto it = values.find (name);
        if (it == values.end())
            return std::nullopt;
        auto v = it->second[it->second.size() - 1];
        values.erase (it);
        return v;
    }

    /** Every value of a repeatable option, consumed. */
    juce::StringArray all (char const* name)
    {
        auto it = values.find (name);
        if (it == values.end())
            return {};
        auto v = it->second;
        values.erase (it);
        return v;
    }

    /** A number option within [low, high]; refused with a message naming the option and range. */
    std::optional<double> number (char const* name, double low, double high)
    {
        auto const v = value (name);
        if (!v)
            return std::nullopt;
        auto const text = v->trim();
        if (!looksNumeric (text))
            throw UsageError (juce::String (name).toStdString() + " needs a number from " + format (low) +
                              " to " + format (high) + ", not \"" + text.toStdString() + "\"");
        double const x = text.getDoubleValue();
        if (!(x >= low && x <= high))
            throw UsageError (juce::String (name).toStdString() + " must be from " + format (low) + " to " +
                              format (high) + " (got " + text.toStdString() + ")");
        return x;
    }

    /** Refuses anything the command did not read. */
    void requireNoOthers() const
    {
        if (!flags.isEmpty())
            throw UsageError ("Unknown option: " + flags[0].toStdString());
        if (!values.empty())
            throw UsageError ("Option not used by this command: " + values.begin()->first.toStdString());
    }

    juce::StringArray positional;

private:
    static bool looksNumeric (juce::String const& s)
    {
        return s.isNotEmpty() && s.containsOnly ("+-.0123456789eE") && s.containsAnyOf ("0123456789");
    }

    static std::string format (double x) { return juce::String (x).toStdString(); }

    juce::StringArray flags;
    std::map<juce::String, juce::StringArray> values;
};

} // namespace vantorell::cli
