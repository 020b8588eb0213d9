// The names of the run's own beside a file it writes (its part files, and the
// second names it gives to what it moves or removes): made exclusively under
// names no other program can tell in advance, as temporary-file functions
// make theirs, and told from other names by their form.
#pragma once

#include "host/files/Reasons.h"
#include "host/files/WhatStands.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace vantide::host {

// `length` characters of 0-9 and a-z from the system's random source.
std::string unpredictableText(std::size_t length);

// Whether the `length` bytes of `name` from `at` on have the form of
// unpredictableText's.
bool isUnpredictableTextAt(const std::string& name, std::size_t at, std::size_t length);

// A fresh part name of `target` in a folder whose names hold at most
// `longest` bytes: "." + the target's name (cut between characters where the
// whole would not fit) + "." + ten unpredictable characters + ".part".
std::string partNameOf(const std::string& target, long longest);

// Makes fresh part names of `target` (see partNameOf), one a call.
std::function<std::string()> partNamesOf(const std::string& target, long longest);

// Whether `name` has the form of a part name of `target` (see partNameOf).
bool isPartNameOf(const std::string& name, const std::string& target, long longest);

// Whether `name` has the form of a part name of any name: "." + a name +
// "." + ten unpredictable characters + ".part".
bool isPartName(const std::string& name);

// The name (cut, where it was cut to fit) that the part name `part` was made
// for (see isPartName).
std::string nameOfPart(const std::string& part);

// The longest name the folder open as `folder` takes.
long longestName(int folder);

// What was made at a fresh name: the name, or none and why: an errno value,
// and where every name tried was taken, what stood at the last.
struct FreshName {
    std::string name;
    int error = 0;
    std::string tried;             // the last name tried
    Kind inTheWay = Kind::nothing; // what stood there
    uid_t owner = 0;               // whose it was
};

// Makes something at a fresh name from `nameFor` in the folder open as
// `folder` with `make` (0, or an errno value: EEXIST when the name is
// taken), under another fresh name while one is taken.
FreshName makeAtFreshName(int folder, const std::function<std::string()>& nameFor, const std::function<int(const std::string&)>& make);

// Why nothing could be made at a fresh name in the folder `folderPath` (a
// real path, shown here): the system's error, or what stood at the last
// name tried.
NoFreshName whyNoFreshName(const FreshName& made, const std::string& folderPath);

} // namespace vantide::host
