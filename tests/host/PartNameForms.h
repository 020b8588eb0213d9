// The names the render program gives its part files, as the tests know them
// from its documentation (not from its code): "." + the target's name + "."
// + ten characters of 0-9 and a-z + ".part", made anew by every run.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantide::testing {

// Whether `name` has the form of one of `target`'s part names, as the program
// makes them: "." + target + "." + ten characters of 0-9 and a-z + ".part".
inline bool isPartName(const std::string& name, const std::string& target)
{
    const auto start = "." + target + ".";
    return name.size() == start.size() + 15 && name.rfind(start, 0) == 0 && name.compare(name.size() - 5, 5, ".part") == 0
        && name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", start.size()) == start.size() + 10;
}

// A name of that form that no run of the program makes (it is planted by a
// test as one a run left).
inline std::string plantedPartName(const std::string& target) { return "." + target + ".leftbytest.part"; }

// The names in `folder` that have the form of `target`'s part names, in order.
inline std::vector<std::string> partNamesIn(const std::string& folder, const std::string& target)
{
    std::vector<std::string> found;
    if (DIR* entries = ::opendir(folder.c_str())) {
        while (const auto* entry = ::readdir(entries))
            if (isPartName(entry->d_name, target))
                found.emplace_back(entry->d_name);
        ::closedir(entries);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The one name in `folder` of `target`'s part names (the run's part file), or
// an empty text where there is none or more than one.
inline std::string partNameIn(const std::string& folder, const std::string& target)
{
    const auto found = partNamesIn(folder, target);
    return found.size() == 1 ? found.front() : std::string();
}

} // namespace vantide::testing
