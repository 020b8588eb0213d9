// The settings vocabulary against the printed tables: the box table in the
// order the object initialisation sets the boxes, and every other table and
// listing that prints the same lists. Every value must match to the bit.
#include "SelectorTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

using namespace seltest;

// One list as one secondary table prints it. A box may appear under several sources:
// "s[8]/message_obj-38" stands in the sphere equaliser table, the equaliser selector listing and
// the output stage tuning table. Entries are looked up by path, so their order is free, unlike the
// rows of the box table.
struct PrintedList {
    // Goes only into the failure message. As the same path recurs under different sources, the
    // path alone would not tell which printed copy disagrees.
    const char* source;
    // The lookup key for findStoredList. It must be spelled exactly as the vocabulary names the
    // box, because an unknown path ends the whole test at that entry.
    const char* path;
    // Decimal literals converted by the compiler, whereas the box table is kept as text and
    // converted at run time by strtod. Keep the digits as printed: writing 4582.36 for 4582.362305
    // gives a different double and fails the bit comparison.
    std::vector<double> values;
};

// Ties a box path to the number that tagOf must return for it. The entries cover every contour
// selector but only s[10] of the sphere ones, so the tags of the other boxes are checked for being
// distinct, not for their value.
struct PrintedTag {
    const char* path;
    // Some values exceed 0x7FFFFFFF, such as 0xF0988B3F, so the braces in the table need a type
    // that can hold them without narrowing. Within each selector the tag of message_obj-6 is one
    // above that of message_obj-5, so swapping the two shows only in the last digit.
    MessageTag tag;
};

// The rows of the box table, as printed.
const char* const boxTableRows[] = {
    R"(| 1 | "message_obj-106" | - | 1 | 30 |)",
    R"(| 2 | "p_obj-57/message_obj-5" | - | 4 | 5, 350, -3.5, 0.5 |)",
    R"(| 3 | "p_obj-57/message_obj-8" | - | 4 | 5, 90, 0, 1 |)",
    R"(| 4 | "s[1]/message_obj-38" | SPHERE 0 | 7 | 11.5, -0.1, 3, -0.2, 5, 300, 0 |)",
    R"(| 5 | "s[1]/message_obj-5" | SPHERE 1 | 7 | 12.4, -0.1, 3, -0.2, 5, 400, 0 |)",
    R"(| 6 | "s[1]/message_obj-6" | SPHERE 2 | 7 | 12.9, -0.1, 3, -0.2, 5, 600, 0 |)",
    R"(| 7 | "FDN/p_obj-95/p_obj-27/message_obj-146" | - | 1 | 0 |)",
    R"(| 8 | "s[10]/message_obj-38" | SPHERE 0 | 9 | 2, 4, 150, -0.3, 3, 4, 150, 0, 3 |)",
    R"(| 9 | "s[10]/message_obj-5" | SPHERE 1 | 9 | 2, 4, 150, -0.7, 3, 4, 150, -0.3, 3 |)",
    R"(| 10 | "s[10]/message_obj-6" | SPHERE 2 | 9 | 2, 4, 150, -1, 3, 4, 150, -1, 3 |)",
    R"(| 11 | "s/message_obj-38" | SPHERE 0 | 9 | 2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5 |)",
    R"(| 12 | "s/message_obj-5" | SPHERE 1 | 9 | 2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5 |)",
    R"(| 13 | "s/message_obj-6" | SPHERE 2 | 9 | 2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5 |)",
    R"(| 14 | "s[2]/message_obj-38" | SPHERE 0 | 20 | 2, 1, 1, 4800, 1, -26, 3, 6, 15, 0.4, -1, 1, 6700, 1, -26, 1, 5, 15, 0.9, -1 |)",
    R"(| 15 | "s[2]/message_obj-5" | SPHERE 1 | 20 | 2, 1, 1, 4500, 1, -26, 3, 6, 17.5, 0.5, -1, 1, 6500, 1, -26, 1, 5, 17.5, 1.1, -1 |)",
    R"(| 16 | "s[2]/message_obj-6" | SPHERE 2 | 20 | 2, 1, 1, 4000, 1, -26, 3, 6, 20, 0.6, -1, 1, 6000, 1, -26, 2, 4, 20, 1.2, -1 |)",
    R"(| 17 | "s[3]/message_obj-38" | SPHERE 0 | 20 | 2, 1, 0, 150, 1, -12, 60, 300, 3, 0.3, -1, 0, 300, 1, -16, 30, 150, 3, 0.5, -1 |)",
    R"(| 18 | "s[3]/message_obj-5" | SPHERE 1 | 20 | 2, 1, 0, 150, 1, -12, 60, 300, 3.15, 0.5, -1, 0, 300, 1, -16, 30, 150, 3.15, 0.7, -1 |)",
    R"(| 19 | "s[3]/message_obj-6" | SPHERE 2 | 20 | 2, 1, 0, 150, 1, -15, 60, 300, 3.3, 0.7, -1, 0, 300, 1, -16, 30, 150, 3.3, 0.9, -1 |)",
    R"(| 20 | "s[4]/message_obj-38" | SPHERE 0 | 9 | 2, 4, 3880, 3.2, 2.698819, 6, 12000, 2, 1.25 |)",
    R"(| 21 | "s[4]/message_obj-5" | SPHERE 1 | 9 | 2, 4, 4140, 1.2, 4, 6, 10000, 2.984252, 0.9 |)",
    R"(| 22 | "s[4]/message_obj-6" | SPHERE 2 | 9 | 2, 4, 3300, 0, 0.75, 6, 14000, 2.4, 0.704331 |)",
    R"(| 23 | "s[5]/message_obj-38" | SPHERE 0 | 9 | 2, 4, 2530, -1, 1.701575, 4, 2000, 0, 1 |)",
    R"(| 24 | "s[5]/message_obj-5" | SPHERE 1 | 9 | 2, 4, 2440, 2.2, 2.688189, 4, 2000, 0, 1 |)",
    R"(| 25 | "s[5]/message_obj-6" | SPHERE 2 | 9 | 2, 4, 1436, 2.2, 4, 4, 2000, 0, 1 |)",
    R"(| 26 | "s[6]/message_obj-38" | SPHERE 0 | 9 | 2, 4, 1530, 1.3, 2.701575, 4, 1000, 0, 1 |)",
    R"(| 27 | "s[6]/message_obj-5" | SPHERE 1 | 9 | 2, 4, 1170, -1.700787, 1.766142, 4, 1000, 0, 1 |)",
    R"(| 28 | "s[6]/message_obj-6" | SPHERE 2 | 9 | 2, 4, 933, -1, 1.701575, 4, 1000, 0, 1 |)",
    R"(| 29 | "s[7]/message_obj-38" | SPHERE 0 | 9 | 2, 4, 950, 4.5, 1, 4, 500, 0, 1 |)",
    R"(| 30 | "s[7]/message_obj-5" | SPHERE 1 | 9 | 2, 4, 670, 4, 1.2, 4, 500, 0, 1.3 |)",
    R"(| 31 | "s[7]/message_obj-6" | SPHERE 2 | 9 | 2, 4, 428, 3.6, 2.2, 4, 428, 1.4, 1.4 |)",
    R"(| 32 | "s[8]/message_obj-38" | SPHERE 0 | 9 | 2, 6, 10000, 1.5, 1, 6, 4500, 2.5, 1 |)",
    R"(| 33 | "s[8]/message_obj-5" | SPHERE 1 | 9 | 2, 6, 10000, 1, 1, 6, 4500, 2.5, 1 |)",
    R"(| 34 | "s[8]/message_obj-6" | SPHERE 2 | 9 | 2, 6, 9000, 1.5, 1, 6, 3500, 3, 0.9 |)",
    R"(| 35 | "s[9]/message_obj-38" | SPHERE 0 | 9 | 2, 5, 350, -3.5, 0.5, 5, 90, 0, 1 |)",
    R"(| 36 | "s[9]/message_obj-5" | SPHERE 1 | 9 | 2, 5, 195, -3.5, 0.7, 5, 75, 0, 1 |)",
    R"(| 37 | "s[9]/message_obj-6" | SPHERE 2 | 9 | 2, 5, 145, -3.3, 1, 5, 50, 0, 1 |)",
    R"(| 38 | "c[6]/message_obj-38" | CONTOUR 0 | 3 | 5, 30, 1.5 |)",
    R"(| 39 | "c[6]/message_obj-5" | CONTOUR 1 | 3 | 5, 30, 1.5 |)",
    R"(| 40 | "c[6]/message_obj-6" | CONTOUR 2 | 3 | 3, 35, 1.3 |)",
    R"(| 41 | "c[5]/message_obj-38" | CONTOUR 0 | 3 | 5000, 1500, 1 |)",
    R"(| 42 | "c[5]/message_obj-5" | CONTOUR 1 | 3 | 5000, 1500, 1 |)",
    R"(| 43 | "c[5]/message_obj-6" | CONTOUR 2 | 3 | 5500, 1700, 1 |)",
    R"(| 44 | "c[4]/message_obj-38" | CONTOUR 0 | 3 | -7.7, 0, 3 |)",
    R"(| 45 | "c[4]/message_obj-5" | CONTOUR 1 | 3 | -7, 0, 3 |)",
    R"(| 46 | "c[4]/message_obj-6" | CONTOUR 2 | 3 | -7, 0, 3 |)",
    R"(| 47 | "c[2]/message_obj-38" | CONTOUR 0 | 4 | -55, -30, 5, 100 |)",
    R"(| 48 | "c[2]/message_obj-5" | CONTOUR 1 | 4 | -39, -20, 8, 100 |)",
    R"(| 49 | "c[2]/message_obj-6" | CONTOUR 2 | 4 | -35, -5, 33, 100 |)",
    R"(| 50 | "c[1]/message_obj-38" | CONTOUR 0 | 9 | 1, 4, 900, 0, 1.5, 4, 900, 0, 1.5 |)",
    R"(| 51 | "c[1]/message_obj-5" | CONTOUR 1 | 9 | 1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1 |)",
    R"(| 52 | "c[1]/message_obj-6" | CONTOUR 2 | 9 | 1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1 |)",
    R"(| 53 | "c[12]/message_obj-38" | CONTOUR 0 | 9 | 1, 5, 75, -3.5, 1, 5, 75, -3.5, 1 |)",
    R"(| 54 | "c[12]/message_obj-5" | CONTOUR 1 | 9 | 1, 5, 75, 0, 0.5, 5, 75, 0, 0.5 |)",
    R"(| 55 | "c[12]/message_obj-6" | CONTOUR 2 | 9 | 1, 5, 75, 1.5, 1, 5, 75, 1.5, 1 |)",
    R"(| 56 | "c[11]/message_obj-38" | CONTOUR 0 | 9 | 1, 6, 5000, -16.866142, 0.75, 6, 5000, -16.866142, 0.75 |)",
    R"(| 57 | "c[11]/message_obj-5" | CONTOUR 1 | 9 | 1, 6, 7000, -7.5, 0.7, 6, 7000, -7.5, 0.7 |)",
    R"(| 58 | "c[11]/message_obj-6" | CONTOUR 2 | 9 | 1, 6, 7500, -9, 0.5, 6, 7500, -9, 0.5 |)",
    R"(| 59 | "c[3]/message_obj-38" | CONTOUR 0 | 2 | 0, 0 |)",
    R"(| 60 | "c[3]/message_obj-5" | CONTOUR 1 | 2 | 0, 0 |)",
    R"(| 61 | "c[3]/message_obj-6" | CONTOUR 2 | 2 | 0, 0 |)",
    R"(| 62 | "c/message_obj-38" | CONTOUR 0 | 1 | 0 |)",
    R"(| 63 | "c/message_obj-5" | CONTOUR 1 | 1 | 0 |)",
    R"(| 64 | "c/message_obj-6" | CONTOUR 2 | 1 | 0 |)",
    R"(| 65 | "c[10]/message_obj-38" | CONTOUR 0 | 3 | 0, 12000, 0.354813 |)",
    R"(| 66 | "c[10]/message_obj-5" | CONTOUR 1 | 3 | 0, 12000, 0.501187 |)",
    R"(| 67 | "c[10]/message_obj-6" | CONTOUR 2 | 3 | 0, 12000, 0.707946 |)",
    R"(| 68 | "c[8]/message_obj-38" | CONTOUR 0 | 9 | 1, 5, 100, -16, 1, 5, 100, -16, 1 |)",
    R"(| 69 | "c[8]/message_obj-5" | CONTOUR 1 | 9 | 1, 5, 100, -16, 1, 5, 100, -16, 1 |)",
    R"(| 70 | "c[8]/message_obj-6" | CONTOUR 2 | 9 | 1, 5, 100, -11.76378, 1, 5, 100, -11.76378, 1 |)",
    R"(| 71 | "c[7]/message_obj-38" | CONTOUR 0 | 9 | 1, 6, 6000, -18, 1, 6, 6000, -18, 1 |)",
    R"(| 72 | "c[7]/message_obj-5" | CONTOUR 1 | 9 | 1, 6, 6000, -18, 1, 6, 6000, -18, 1 |)",
    R"(| 73 | "c[7]/message_obj-6" | CONTOUR 2 | 9 | 1, 6, 6000, -18, 1, 6, 6000, -18, 1 |)",
    R"(| 74 | "c[9]/message_obj-38" | CONTOUR 0 | 3 | 0, 12000, 0.354813 |)",
    R"(| 75 | "c[9]/message_obj-5" | CONTOUR 1 | 3 | 0, 12000, 0.501187 |)",
    R"(| 76 | "c[9]/message_obj-6" | CONTOUR 2 | 3 | 0, 12000, 0.707946 |)",
};

// The lists as other tables print them: where they come from, the box, the values.
const PrintedList printedLists[] = {
    {"sphere equaliser table", "s/message_obj-38", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"sphere equaliser table", "s/message_obj-5", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"sphere equaliser table", "s/message_obj-6", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"sphere equaliser table", "s[4]/message_obj-38", {2, 4, 3880, 3.2, 2.698819, 6, 12000, 2, 1.25}},
    {"sphere equaliser table", "s[4]/message_obj-5", {2, 4, 4140, 1.2, 4, 6, 10000, 2.984252, 0.9}},
    {"sphere equaliser table", "s[4]/message_obj-6", {2, 4, 3300, 0, 0.75, 6, 14000, 2.4, 0.704331}},
    {"sphere equaliser table", "s[5]/message_obj-38", {2, 4, 2530, -1, 1.701575, 4, 2000, 0, 1}},
    {"sphere equaliser table", "s[5]/message_obj-5", {2, 4, 2440, 2.2, 2.688189, 4, 2000, 0, 1}},
    {"sphere equaliser table", "s[5]/message_obj-6", {2, 4, 1436, 2.2, 4, 4, 2000, 0, 1}},
    {"sphere equaliser table", "s[6]/message_obj-38", {2, 4, 1530, 1.3, 2.701575, 4, 1000, 0, 1}},
    {"sphere equaliser table", "s[6]/message_obj-5", {2, 4, 1170, -1.700787, 1.766142, 4, 1000, 0, 1}},
    {"sphere equaliser table", "s[6]/message_obj-6", {2, 4, 933, -1, 1.701575, 4, 1000, 0, 1}},
    {"sphere equaliser table", "s[7]/message_obj-38", {2, 4, 950, 4.5, 1, 4, 500, 0, 1}},
    {"sphere equaliser table", "s[7]/message_obj-5", {2, 4, 670, 4, 1.2, 4, 500, 0, 1.3}},
    {"sphere equaliser table", "s[7]/message_obj-6", {2, 4, 428, 3.6, 2.2, 4, 428, 1.4, 1.4}},
    {"sphere equaliser table", "s[8]/message_obj-38", {2, 6, 10000, 1.5, 1, 6, 4500, 2.5, 1}},
    {"sphere equaliser table", "s[8]/message_obj-5", {2, 6, 10000, 1, 1, 6, 4500, 2.5, 1}},
    {"sphere equaliser table", "s[8]/message_obj-6", {2, 6, 9000, 1.5, 1, 6, 3500, 3, 0.9}},
    {"sphere equaliser table", "s[9]/message_obj-38", {2, 5, 350, -3.5, 0.5, 5, 90, 0, 1}},
    {"sphere equaliser table", "s[9]/message_obj-5", {2, 5, 195, -3.5, 0.7, 5, 75, 0, 1}},
    {"sphere equaliser table", "s[9]/message_obj-6", {2, 5, 145, -3.3, 1, 5, 50, 0, 1}},
    {"sphere equaliser table", "s[10]/message_obj-38", {2, 4, 150, -0.3, 3, 4, 150, 0, 3}},
    {"sphere equaliser table", "s[10]/message_obj-5", {2, 4, 150, -0.7, 3, 4, 150, -0.3, 3}},
    {"sphere equaliser table", "s[10]/message_obj-6", {2, 4, 150, -1, 3, 4, 150, -1, 3}},
    {"sphere limiter table", "s[1]/message_obj-38", {11.5, -0.1, 3, -0.2, 5, 300, 0}},
    {"sphere limiter table", "s[1]/message_obj-5", {12.4, -0.1, 3, -0.2, 5, 400, 0}},
    {"sphere limiter table", "s[1]/message_obj-6", {12.9, -0.1, 3, -0.2, 5, 600, 0}},
    {"sphere dynamic equaliser table", "s[2]/message_obj-38",
        {2, 1, 1, 4800, 1, -26, 3, 6, 15, 0.4, -1, 1, 6700, 1, -26, 1, 5, 15, 0.9, -1}},
    {"sphere dynamic equaliser table", "s[2]/message_obj-5",
        {2, 1, 1, 4500, 1, -26, 3, 6, 17.5, 0.5, -1, 1, 6500, 1, -26, 1, 5, 17.5, 1.1, -1}},
    {"sphere dynamic equaliser table", "s[2]/message_obj-6",
        {2, 1, 1, 4000, 1, -26, 3, 6, 20, 0.6, -1, 1, 6000, 1, -26, 2, 4, 20, 1.2, -1}},
    {"sphere dynamic equaliser table", "s[3]/message_obj-38",
        {2, 1, 0, 150, 1, -12, 60, 300, 3, 0.3, -1, 0, 300, 1, -16, 30, 150, 3, 0.5, -1}},
    {"sphere dynamic equaliser table", "s[3]/message_obj-5",
        {2, 1, 0, 150, 1, -12, 60, 300, 3.15, 0.5, -1, 0, 300, 1, -16, 30, 150, 3.15, 0.7, -1}},
    {"sphere dynamic equaliser table", "s[3]/message_obj-6",
        {2, 1, 0, 150, 1, -15, 60, 300, 3.3, 0.7, -1, 0, 300, 1, -16, 30, 150, 3.3, 0.9, -1}},
    {"contour equaliser and network table", "c[1]/message_obj-38", {1, 4, 900, 0, 1.5, 4, 900, 0, 1.5}},
    {"contour equaliser and network table", "c[1]/message_obj-5", {1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1}},
    {"contour equaliser and network table", "c[1]/message_obj-6", {1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1}},
    {"contour equaliser and network table", "c[2]/message_obj-38", {-55, -30, 5, 100}},
    {"contour equaliser and network table", "c[2]/message_obj-5", {-39, -20, 8, 100}},
    {"contour equaliser and network table", "c[2]/message_obj-6", {-35, -5, 33, 100}},
    {"contour equaliser and network table", "c[7]/message_obj-38", {1, 6, 6000, -18, 1, 6, 6000, -18, 1}},
    {"contour equaliser and network table", "c[7]/message_obj-5", {1, 6, 6000, -18, 1, 6, 6000, -18, 1}},
    {"contour equaliser and network table", "c[7]/message_obj-6", {1, 6, 6000, -18, 1, 6, 6000, -18, 1}},
    {"contour equaliser and network table", "c[8]/message_obj-38", {1, 5, 100, -16, 1, 5, 100, -16, 1}},
    {"contour equaliser and network table", "c[8]/message_obj-5", {1, 5, 100, -16, 1, 5, 100, -16, 1}},
    {"contour equaliser and network table", "c[8]/message_obj-6", {1, 5, 100, -11.76378, 1, 5, 100, -11.76378, 1}},
    {"contour equaliser and network table", "c[11]/message_obj-38", {1, 6, 5000, -16.866142, 0.75, 6, 5000, -16.866142, 0.75}},
    {"contour equaliser and network table", "c[11]/message_obj-5", {1, 6, 7000, -7.5, 0.7, 6, 7000, -7.5, 0.7}},
    {"contour equaliser and network table", "c[11]/message_obj-6", {1, 6, 7500, -9, 0.5, 6, 7500, -9, 0.5}},
    {"contour equaliser and network table", "c[12]/message_obj-38", {1, 5, 75, -3.5, 1, 5, 75, -3.5, 1}},
    {"contour equaliser and network table", "c[12]/message_obj-5", {1, 5, 75, 0, 0.5, 5, 75, 0, 0.5}},
    {"contour equaliser and network table", "c[12]/message_obj-6", {1, 5, 75, 1.5, 1, 5, 75, 1.5, 1}},
    {"contour early stage and send table", "c/message_obj-38", {0}},
    {"contour early stage and send table", "c/message_obj-5", {0}},
    {"contour early stage and send table", "c/message_obj-6", {0}},
    {"contour early stage and send table", "c[3]/message_obj-38", {0, 0}},
    {"contour early stage and send table", "c[3]/message_obj-5", {0, 0}},
    {"contour early stage and send table", "c[3]/message_obj-6", {0, 0}},
    {"contour early stage and send table", "c[4]/message_obj-38", {-7.7, 0, 3}},
    {"contour early stage and send table", "c[4]/message_obj-5", {-7, 0, 3}},
    {"contour early stage and send table", "c[4]/message_obj-6", {-7, 0, 3}},
    {"contour early stage and send table", "c[5]/message_obj-38", {5000, 1500, 1}},
    {"contour early stage and send table", "c[5]/message_obj-5", {5000, 1500, 1}},
    {"contour early stage and send table", "c[5]/message_obj-6", {5500, 1700, 1}},
    {"contour early stage and send table", "c[6]/message_obj-38", {5, 30, 1.5}},
    {"contour early stage and send table", "c[6]/message_obj-5", {5, 30, 1.5}},
    {"contour early stage and send table", "c[6]/message_obj-6", {3, 35, 1.3}},
    {"contour early stage and send table", "c[9]/message_obj-38", {0, 12000, 0.354813}},
    {"contour early stage and send table", "c[9]/message_obj-5", {0, 12000, 0.501187}},
    {"contour early stage and send table", "c[9]/message_obj-6", {0, 12000, 0.707946}},
    {"contour early stage and send table", "c[10]/message_obj-38", {0, 12000, 0.354813}},
    {"contour early stage and send table", "c[10]/message_obj-5", {0, 12000, 0.501187}},
    {"contour early stage and send table", "c[10]/message_obj-6", {0, 12000, 0.707946}},
    {"network number-box table", "c[2]/message_obj-38", {-55, -30, 5, 100}},
    {"network number-box table", "c[2]/message_obj-5", {-39, -20, 8, 100}},
    {"network number-box table", "c[2]/message_obj-6", {-35, -5, 33, 100}},
    {"equaliser selector listing", "c[1]/message_obj-38", {1, 4, 900, 0, 1.5, 4, 900, 0, 1.5}},
    {"equaliser selector listing", "c[1]/message_obj-5", {1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1}},
    {"equaliser selector listing", "c[1]/message_obj-6", {1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1}},
    {"equaliser selector listing", "c[12]/message_obj-38", {1, 5, 75, -3.5, 1, 5, 75, -3.5, 1}},
    {"equaliser selector listing", "c[12]/message_obj-5", {1, 5, 75, 0, 0.5, 5, 75, 0, 0.5}},
    {"equaliser selector listing", "c[12]/message_obj-6", {1, 5, 75, 1.5, 1, 5, 75, 1.5, 1}},
    {"equaliser selector listing", "c[11]/message_obj-38", {1, 6, 5000, -16.866142, 0.75, 6, 5000, -16.866142, 0.75}},
    {"equaliser selector listing", "c[11]/message_obj-5", {1, 6, 7000, -7.5, 0.7, 6, 7000, -7.5, 0.7}},
    {"equaliser selector listing", "c[11]/message_obj-6", {1, 6, 7500, -9, 0.5, 6, 7500, -9, 0.5}},
    {"equaliser selector listing", "c[8]/message_obj-38", {1, 5, 100, -16, 1, 5, 100, -16, 1}},
    {"equaliser selector listing", "c[8]/message_obj-5", {1, 5, 100, -16, 1, 5, 100, -16, 1}},
    {"equaliser selector listing", "c[8]/message_obj-6", {1, 5, 100, -11.76378, 1, 5, 100, -11.76378, 1}},
    {"equaliser selector listing", "c[7]/message_obj-38", {1, 6, 6000, -18, 1, 6, 6000, -18, 1}},
    {"equaliser selector listing", "c[7]/message_obj-5", {1, 6, 6000, -18, 1, 6, 6000, -18, 1}},
    {"equaliser selector listing", "c[7]/message_obj-6", {1, 6, 6000, -18, 1, 6, 6000, -18, 1}},
    {"equaliser selector listing", "s[9]/message_obj-38", {2, 5, 350, -3.5, 0.5, 5, 90, 0, 1}},
    {"equaliser selector listing", "s[9]/message_obj-5", {2, 5, 195, -3.5, 0.7, 5, 75, 0, 1}},
    {"equaliser selector listing", "s[9]/message_obj-6", {2, 5, 145, -3.3, 1, 5, 50, 0, 1}},
    {"equaliser selector listing", "s[8]/message_obj-38", {2, 6, 10000, 1.5, 1, 6, 4500, 2.5, 1}},
    {"equaliser selector listing", "s[8]/message_obj-5", {2, 6, 10000, 1, 1, 6, 4500, 2.5, 1}},
    {"equaliser selector listing", "s[8]/message_obj-6", {2, 6, 9000, 1.5, 1, 6, 3500, 3, 0.9}},
    {"equaliser selector listing", "s[7]/message_obj-38", {2, 4, 950, 4.5, 1, 4, 500, 0, 1}},
    {"equaliser selector listing", "s[7]/message_obj-5", {2, 4, 670, 4, 1.2, 4, 500, 0, 1.3}},
    {"equaliser selector listing", "s[7]/message_obj-6", {2, 4, 428, 3.6, 2.2, 4, 428, 1.4, 1.4}},
    {"equaliser selector listing", "s[6]/message_obj-38", {2, 4, 1530, 1.3, 2.701575, 4, 1000, 0, 1}},
    {"equaliser selector listing", "s[6]/message_obj-5", {2, 4, 1170, -1.700787, 1.766142, 4, 1000, 0, 1}},
    {"equaliser selector listing", "s[6]/message_obj-6", {2, 4, 933, -1, 1.701575, 4, 1000, 0, 1}},
    {"equaliser selector listing", "s[5]/message_obj-38", {2, 4, 2530, -1, 1.701575, 4, 2000, 0, 1}},
    {"equaliser selector listing", "s[5]/message_obj-5", {2, 4, 2440, 2.2, 2.688189, 4, 2000, 0, 1}},
    {"equaliser selector listing", "s[5]/message_obj-6", {2, 4, 1436, 2.2, 4, 4, 2000, 0, 1}},
    {"equaliser selector listing", "s[4]/message_obj-38", {2, 4, 3880, 3.2, 2.698819, 6, 12000, 2, 1.25}},
    {"equaliser selector listing", "s[4]/message_obj-5", {2, 4, 4140, 1.2, 4, 6, 10000, 2.984252, 0.9}},
    {"equaliser selector listing", "s[4]/message_obj-6", {2, 4, 3300, 0, 0.75, 6, 14000, 2.4, 0.704331}},
    {"equaliser selector listing", "s/message_obj-38", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"equaliser selector listing", "s/message_obj-5", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"equaliser selector listing", "s/message_obj-6", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"equaliser selector listing", "s[10]/message_obj-38", {2, 4, 150, -0.3, 3, 4, 150, 0, 3}},
    {"equaliser selector listing", "s[10]/message_obj-5", {2, 4, 150, -0.7, 3, 4, 150, -0.3, 3}},
    {"equaliser selector listing", "s[10]/message_obj-6", {2, 4, 150, -1, 3, 4, 150, -1, 3}},
    {"output stage tuning table", "s[8]/message_obj-38", {2, 6, 10000, 1.5, 1, 6, 4500, 2.5, 1}},
    {"output stage tuning table", "s[8]/message_obj-5", {2, 6, 10000, 1, 1, 6, 4500, 2.5, 1}},
    {"output stage tuning table", "s[8]/message_obj-6", {2, 6, 9000, 1.5, 1, 6, 3500, 3, 0.9}},
    {"output stage tuning table", "s[4]/message_obj-38", {2, 4, 3880, 3.2, 2.698819, 6, 12000, 2, 1.25}},
    {"output stage tuning table", "s[4]/message_obj-5", {2, 4, 4140, 1.2, 4, 6, 10000, 2.984252, 0.9}},
    {"output stage tuning table", "s[4]/message_obj-6", {2, 4, 3300, 0, 0.75, 6, 14000, 2.4, 0.704331}},
    {"output stage tuning table", "s/message_obj-38", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"output stage tuning table", "s/message_obj-5", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"output stage tuning table", "s/message_obj-6", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"output stage tuning table", "s[10]/message_obj-38", {2, 4, 150, -0.3, 3, 4, 150, 0, 3}},
    {"output stage tuning table", "s[10]/message_obj-5", {2, 4, 150, -0.7, 3, 4, 150, -0.3, 3}},
    {"output stage tuning table", "s[10]/message_obj-6", {2, 4, 150, -1, 3, 4, 150, -1, 3}},
    {"dynamic equaliser item table", "s[2]/message_obj-38", {2, 1, 1, 4800, 1, -26, 3, 6, 15, 0.4, -1, 1, 6700, 1, -26, 1, 5, 15, 0.9, -1}},
    {"dynamic equaliser item table", "s[2]/message_obj-5",
        {2, 1, 1, 4500, 1, -26, 3, 6, 17.5, 0.5, -1, 1, 6500, 1, -26, 1, 5, 17.5, 1.1, -1}},
    {"dynamic equaliser item table", "s[2]/message_obj-6", {2, 1, 1, 4000, 1, -26, 3, 6, 20, 0.6, -1, 1, 6000, 1, -26, 2, 4, 20, 1.2, -1}},
    {"dynamic equaliser item table", "s[3]/message_obj-38",
        {2, 1, 0, 150, 1, -12, 60, 300, 3, 0.3, -1, 0, 300, 1, -16, 30, 150, 3, 0.5, -1}},
    {"dynamic equaliser item table", "s[3]/message_obj-5",
        {2, 1, 0, 150, 1, -12, 60, 300, 3.15, 0.5, -1, 0, 300, 1, -16, 30, 150, 3.15, 0.7, -1}},
    {"dynamic equaliser item table", "s[3]/message_obj-6",
        {2, 1, 0, 150, 1, -15, 60, 300, 3.3, 0.7, -1, 0, 300, 1, -16, 30, 150, 3.3, 0.9, -1}},
    {"limiter listing", "s[1]/message_obj-38", {11.5, -0.1, 3, -0.2, 5, 300, 0}},
    {"limiter listing", "s[1]/message_obj-5", {12.4, -0.1, 3, -0.2, 5, 400, 0}},
    {"limiter listing", "s[1]/message_obj-6", {12.9, -0.1, 3, -0.2, 5, 600, 0}},
    {"network listing", "c[2]/message_obj-5", {-39, -20, 8, 100}},
    {"network listing", "c[2]/message_obj-38", {-55, -30, 5, 100}},
    {"network listing", "c[2]/message_obj-6", {-35, -5, 33, 100}},
    {"early stage and network listing", "c[2]/message_obj-38", {-55, -30, 5, 100}},
    {"early stage and network listing", "c[2]/message_obj-5", {-39, -20, 8, 100}},
    {"early stage and network listing", "c[2]/message_obj-6", {-35, -5, 33, 100}},
    {"early stage and network listing", "c[3]/message_obj-38", {0, 0}},
    {"early stage and network listing", "c[3]/message_obj-5", {0, 0}},
    {"early stage and network listing", "c[3]/message_obj-6", {0, 0}},
    {"early stage and network listing", "c[4]/message_obj-38", {-7.7, 0, 3}},
    {"early stage and network listing", "c[4]/message_obj-5", {-7, 0, 3}},
    {"early stage and network listing", "c[4]/message_obj-6", {-7, 0, 3}},
    {"early stage and network listing", "c[5]/message_obj-38", {5000, 1500, 1}},
    {"early stage and network listing", "c[5]/message_obj-5", {5000, 1500, 1}},
    {"early stage and network listing", "c[5]/message_obj-6", {5500, 1700, 1}},
    {"early stage and network listing", "c[6]/message_obj-38", {5, 30, 1.5}},
    {"early stage and network listing", "c[6]/message_obj-5", {5, 30, 1.5}},
    {"early stage and network listing", "c[6]/message_obj-6", {3, 35, 1.3}},
    {"early stage and network listing", "c[9]/message_obj-38", {0, 12000, 0.354813}},
    {"early stage and network listing", "c[9]/message_obj-5", {0, 12000, 0.501187}},
    {"early stage and network listing", "c[9]/message_obj-6", {0, 12000, 0.707946}},
    {"early stage and network listing", "c[10]/message_obj-38", {0, 12000, 0.354813}},
    {"early stage and network listing", "c[10]/message_obj-5", {0, 12000, 0.501187}},
    {"early stage and network listing", "c[10]/message_obj-6", {0, 12000, 0.707946}},
};

// Box tags as printed.
const PrintedTag printedTags[] = {
    {"s[10]/message_obj-38", 0x220F0DAC},
    {"s[10]/message_obj-5", 0x3812558E},
    {"s[10]/message_obj-6", 0x3812558F},
    {"c[1]/message_obj-38", 0xE23E863E},
    {"c[1]/message_obj-5", 0x5EA1987C},
    {"c[1]/message_obj-6", 0x5EA1987D},
    {"c[2]/message_obj-38", 0x3176023F},
    {"c[2]/message_obj-5", 0xEC460C3B},
    {"c[2]/message_obj-6", 0xEC460C3C},
    {"c[7]/message_obj-38", 0xBD8B6E44},
    {"c[7]/message_obj-5", 0xB07C4EF6},
    {"c[7]/message_obj-6", 0xB07C4EF7},
    {"c[8]/message_obj-38", 0x0CC2EA45},
    {"c[8]/message_obj-5", 0x3E20C2B5},
    {"c[8]/message_obj-6", 0x3E20C2B6},
    {"c[11]/message_obj-38", 0x16813DBD},
    {"c[11]/message_obj-5", 0x8A3E113D},
    {"c[11]/message_obj-6", 0x8A3E113E},
    {"c[12]/message_obj-38", 0x65B8B9BE},
    {"c[12]/message_obj-5", 0x17E284FC},
    {"c[12]/message_obj-6", 0x17E284FD},
    {"c/message_obj-38", 0xF0988B3F},
    {"c/message_obj-5", 0x0EF1433B},
    {"c/message_obj-6", 0x0EF1433C},
    {"c[3]/message_obj-38", 0x80AD7E40},
    {"c[3]/message_obj-5", 0x79EA7FFA},
    {"c[3]/message_obj-6", 0x79EA7FFB},
    {"c[4]/message_obj-38", 0xCFE4FA41},
    {"c[4]/message_obj-5", 0x078EF3B9},
    {"c[4]/message_obj-6", 0x078EF3BA},
    {"c[5]/message_obj-38", 0x1F1C7642},
    {"c[5]/message_obj-5", 0x95336778},
    {"c[5]/message_obj-6", 0x95336779},
    {"c[6]/message_obj-38", 0x6E53F243},
    {"c[6]/message_obj-5", 0x22D7DB37},
    {"c[6]/message_obj-6", 0x22D7DB38},
    {"c[9]/message_obj-38", 0x5BFA6646},
    {"c[9]/message_obj-5", 0xCBC53674},
    {"c[9]/message_obj-6", 0xCBC53675},
    {"c[10]/message_obj-38", 0xC749C1BC},
    {"c[10]/message_obj-5", 0xFC999D7E},
    {"c[10]/message_obj-6", 0xFC999D7F},
};

// The selectors as the class table and the delivery table print them.
struct PrintedSelector {
    // Also the stem of the box paths: the test appends "/message_obj-" and an id to it, so "s[10]"
    // must yield "s[10]/message_obj-38". It is the key for findSettingsSelector too, hence it has
    // to be unique in the table.
    const char* name;
    // The numbers rise down the table but with gaps, for example from 1968 to 1974 and from 1981
    // to 1985. They have to be written out and cannot be derived from the row position.
    const char* className;
    // Numbered apart from the class names: the first row has 16, the second 32, and from there the
    // number goes up by one per row to 54.
    const char* outletName;
    // Follows the first letter of the name in this table: the rows starting with s are Sphere and
    // those starting with c are Contour.
    SelectorGroup group;
    // One number stands for all the lists of a selector, so a row can only describe a selector
    // whose choices have equally long lists. For s[2] it is 20, and each of its three rows in the
    // box table prints 20 values.
    Index count; // items of every list it holds
    // Every sphere selector uses Stage. The contour selectors c[2], c[3], c, c[10] and c[9] use
    // other routes, so the route cannot be inferred from the group or from the item count.
    SettingsRoute route;
    // Needed beside the route because the route does not settle the target: c[10] and c[9] share
    // CrossFeedbackSplit but name different receivers. A slash separates the levels of a nested
    // path. It is compared as text, so it must match character by character.
    const char* receiver;
};
// Row i is compared with settingsSelectors[i], so the order is part of what is tested. It is the
// order in which the selectors first appear in the box table, which is why s[10] and s come before
// s[2], and c[6] opens the contour rows. A new selector must go in at the same position in both
// tables.
const PrintedSelector printedSelectors[] = {
    {"s[1]", "DSPRSubpatcher_1954", "eventoutlet_16_in1_list_set", SelectorGroup::Sphere, 7, SettingsRoute::Stage, "lim"},
    {"s[10]", "DSPRSubpatcher_1957", "eventoutlet_32_in1_list_set", SelectorGroup::Sphere, 9, SettingsRoute::Stage, "p_obj-120"},
    {"s", "DSPRSubpatcher_1958", "eventoutlet_33_in1_list_set", SelectorGroup::Sphere, 9, SettingsRoute::Stage, "p_obj-90"},
    {"s[2]", "DSPRSubpatcher_1959", "eventoutlet_34_in1_list_set", SelectorGroup::Sphere, 20, SettingsRoute::Stage, "p_obj-86"},
    {"s[3]", "DSPRSubpatcher_1960", "eventoutlet_35_in1_list_set", SelectorGroup::Sphere, 20, SettingsRoute::Stage, "p_obj-68"},
    {"s[4]", "DSPRSubpatcher_1961", "eventoutlet_36_in1_list_set", SelectorGroup::Sphere, 9, SettingsRoute::Stage, "p_obj-42"},
    {"s[5]", "DSPRSubpatcher_1962", "eventoutlet_37_in1_list_set", SelectorGroup::Sphere, 9, SettingsRoute::Stage, "p_obj-41"},
    {"s[6]", "DSPRSubpatcher_1963", "eventoutlet_38_in1_list_set", SelectorGroup::Sphere, 9, SettingsRoute::Stage, "p_obj-40"},
    {"s[7]", "DSPRSubpatcher_1964", "eventoutlet_39_in1_list_set", SelectorGroup::Sphere, 9, SettingsRoute::Stage, "p_obj-39"},
    {"s[8]", "DSPRSubpatcher_1965", "eventoutlet_40_in1_list_set", SelectorGroup::Sphere, 9, SettingsRoute::Stage, "p_obj-46"},
    {"s[9]", "DSPRSubpatcher_1966", "eventoutlet_41_in1_list_set", SelectorGroup::Sphere, 9, SettingsRoute::Stage, "p_obj-57"},
    {"c[6]", "DSPRSubpatcher_1967", "eventoutlet_42_in1_list_set", SelectorGroup::Contour, 3, SettingsRoute::Stage, "early/delay/p_obj-27"},
    {"c[5]", "DSPRSubpatcher_1968", "eventoutlet_43_in1_list_set", SelectorGroup::Contour, 3, SettingsRoute::Stage,
        "early/filters/p_obj-19"},
    {"c[4]", "DSPRSubpatcher_1974", "eventoutlet_44_in1_list_set", SelectorGroup::Contour, 3, SettingsRoute::Stage, "early/gains/p_obj-19"},
    {"c[2]", "DSPRSubpatcher_1975", "eventoutlet_45_in1_list_set", SelectorGroup::Contour, 4, SettingsRoute::DelayNetworkUnpack, "FDN"},
    {"c[1]", "DSPRSubpatcher_1976", "eventoutlet_46_in1_list_set", SelectorGroup::Contour, 9, SettingsRoute::Stage, "p_obj-8"},
    {"c[12]", "DSPRSubpatcher_1977", "eventoutlet_47_in1_list_set", SelectorGroup::Contour, 9, SettingsRoute::Stage, "p_obj-1"},
    {"c[11]", "DSPRSubpatcher_1978", "eventoutlet_48_in1_list_set", SelectorGroup::Contour, 9, SettingsRoute::Stage, "p_obj-4"},
    {"c[3]", "DSPRSubpatcher_1979", "eventoutlet_49_in1_list_set", SelectorGroup::Contour, 2, SettingsRoute::EarlyMatrixUnpack,
        "early/matrice/p_obj-4"},
    {"c", "DSPRSubpatcher_1980", "eventoutlet_50_in1_list_set", SelectorGroup::Contour, 1, SettingsRoute::WetReturnGain, ""},
    {"c[10]", "DSPRSubpatcher_1981", "eventoutlet_51_in1_list_set", SelectorGroup::Contour, 3, SettingsRoute::CrossFeedbackSplit,
        "p_obj-9/p_obj-24"},
    {"c[8]", "DSPRSubpatcher_1985", "eventoutlet_52_in1_list_set", SelectorGroup::Contour, 9, SettingsRoute::Stage, "p_obj-23"},
    {"c[7]", "DSPRSubpatcher_1986", "eventoutlet_53_in1_list_set", SelectorGroup::Contour, 9, SettingsRoute::Stage, "p_obj-16"},
    {"c[9]", "DSPRSubpatcher_1987", "eventoutlet_54_in1_list_set", SelectorGroup::Contour, 3, SettingsRoute::CrossFeedbackSplit,
        "p_obj-49/p_obj-24"},
};

// Turns a list into text for failure messages and takes no part in the comparison. {5, 30, 1.5}
// becomes "[5, 30, 1.5]", and an empty list becomes "[]".
std::string describe(const std::vector<double>& v)
{
    std::ostringstream s;
    // 17 significant digits are enough to tell any two different doubles apart. With the default
    // of 6, 4582.362305 would print as 4582.36, and two lists that differ in their last bits would
    // look the same in the message. The price is that -0.1 prints as -0.10000000000000001.
    s.precision(17);
    s << '[';
    // The separator goes in front of each item except the first, so no comma is left at the end
    // and a single item prints as "[0]".
    for (std::size_t i = 0; i < v.size(); ++i)
        s << (i ? ", " : "") << v[i];
    s << ']';
    return s.str();
}

// "| 8 | "s[10]/message_obj-38" | SPHERE 0 | 9 | 2, 4, 150, ... |"
struct BoxRow {
    // Counts from 1 as printed, so the test compares it with the loop index plus one.
    int number;
    // The path is held without its printed quotes. The other string is the third cell unchanged:
    // "SPHERE 0" gives a group and a choice, and "-" marks a box that serves no selector.
    std::string path, serves;
    // The printed count, deliberately not taken from the parsed values, so that the test can hold
    // one against the other.
    Index count;
    std::vector<double> values;
};
// Splits a row at the bars, trims the cells, then splits the last cell at the commas. The row must
// start with a bar and hold five cells with the path in quotes. A row with too few cells, or
// without digits where a whole number is due, throws from at(), stoi or stoul, so the test fails
// there and no half-read row is compared.
BoxRow parseBoxRow(const std::string& row)
{
    std::vector<std::string> cells;
    std::string cell;
    // Drops the leading bar. With it, the first getline would return an empty cell and every index
    // below would be off by one.
    std::istringstream in(row.substr(1));
    // The closing bar ends the fifth cell and nothing follows it, so the next getline finds no
    // characters and fails. The loop therefore stops at five cells without adding an empty sixth.
    while (std::getline(in, cell, '|')) {
        // Only spaces are trimmed, from both ends. For " 30 " the first kept position is 1 and the
        // last is 2, which gives a length of 2 and the text "30".
        const auto a = cell.find_first_not_of(' ');
        const auto b = cell.find_last_not_of(' ');
        // A blank cell has no first non-space position. It is stored as an empty string because
        // substr would throw on npos, and it must still be stored so that the later cells keep
        // their indices.
        cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    BoxRow r;
    r.number = std::stoi(cells.at(0));
    // Cuts one character from each end, the printed quotes. "s/message_obj-5" takes 17 characters
    // with its quotes, so 15 are kept from position 1. The trimming above has to come first,
    // otherwise spaces would be removed in place of the quotes.
    r.path = cells.at(1).substr(1, cells.at(1).size() - 2);
    r.serves = cells.at(2);
    r.count = std::stoul(cells.at(3));
    // The list gets a second stream because its separator is the comma, not the bar. The spaces
    // after the commas stay in the pieces, as in " 4" and " 150", and strtod skips leading white
    // space.
    std::istringstream values(cells.at(4));
    std::string v;
    // The last value has no comma after it, but getline still returns the text up to the end of
    // the stream, so it is not lost. "5, 30, 1.5" gives three values.
    while (std::getline(values, v, ','))
        r.values.push_back(std::strtod(v.c_str(), nullptr)); // the double nearest to the decimal
    return r;
}

// Walks the printed rows and the vocabulary side by side. For each position it checks the number,
// path, count and values, then works out from the path alone which selector and choice own the box
// and compares that with the printed column. Because boxes are matched by index and not by path, a
// box moved elsewhere fails even if its contents are right.
TEST(SettingsVocabulary, HoldsTheBoxTableInItsOrder)
{
    const auto& boxes = initialBoxContents();
    // Fatal on purpose: the loop runs to the size of the vocabulary but also indexes the printed
    // rows, so with unequal sizes it could read past the end of that array.
    ASSERT_EQ(std::size(boxTableRows), boxes.size());
    for (Index i = 0; i < boxes.size(); ++i) {
        const BoxRow row = parseBoxRow(boxTableRows[i]);
        // Adds the whole printed row to each failure reported later in this pass. That is why the
        // checks below need to print only the stored side.
        SCOPED_TRACE(boxTableRows[i]);
        // Checks the typed-in table itself: a row left out, doubled or swapped breaks the sequence
        // 1, 2, 3 at that point. Index 7, for instance, must hold row 8.
        EXPECT_EQ(row.number, static_cast<int>(i + 1));
        EXPECT_EQ(row.path, boxes[i].path);
        // Both sides come from the printed row, so this catches a copying slip in the text, such
        // as a dropped value. The stored list is compared only on the next line.
        EXPECT_EQ(row.count, row.values.size());
        EXPECT_TRUE(sameBits(row.values, items(*boxes[i].contents))) << describe(items(*boxes[i].contents));

        // The parameter and choice the box serves.
        const std::string path = boxes[i].path;
        // The selector name is the text before the first slash: "s[10]/message_obj-38" gives
        // "s[10]". A path without a slash gives npos as the length, so the whole path is looked
        // up, as with "message_obj-106". A null result is expected for boxes outside the selectors
        // and is judged below according to the printed column.
        const SelectorInstance* s = findSettingsSelector(path.substr(0, path.find('/')).c_str());
        // Rows 1, 2, 3 and 7 are marked this way. Row 1 has no slash and passes whatever the
        // lookup returned. For the other three the lookup must find nothing: "p_obj-57" is the
        // receiver of s[9] but not itself a selector name. The rest of the pass needs a selector,
        // so it is skipped.
        if (row.serves == "-") {
            EXPECT_TRUE(s == nullptr || path.find('/') == std::string::npos);
            continue;
        }
        // Has to be fatal, since the pointer is dereferenced from here on.
        ASSERT_NE(s, nullptr);
        // Starts one past the last valid choice to mean not found. If no path matches, the text
        // built below ends in a number that no row prints, and the comparison fails.
        Index choice = numSelectorChoices;
        for (Index c = 0; c < numSelectorChoices; ++c) {
            if (path == s->boxPaths[c])
                choice = c;
        }
        // Translates the enum into the word used in the printed column. Any group other than
        // Sphere comes out as CONTOUR, so a third group would need its own case here.
        const std::string group = s->group == SelectorGroup::Sphere ? "SPHERE" : "CONTOUR";
        // For row 8 the path is the first of the box paths of s[10], so the choice is 0 and the
        // text is "SPHERE 0", which must equal the third cell.
        EXPECT_EQ(row.serves, group + " " + std::to_string(choice));
        // Compares addresses, not values: the box must refer to the very list the selector holds
        // for this choice. Values could not show this, because the three lists of "s" are
        // identical and a box tied to the wrong choice would go unnoticed.
        EXPECT_EQ(boxes[i].contents, &s->lists[choice]);
    }
}

// Holds each secondary copy against the vocabulary by path. As the vocabulary is itself held
// against the box table, the printed copies are thereby shown to agree with one another as well.
// Every selector box occurs at least once in these lists, but the four boxes that serve no
// selector do not.
TEST(SettingsVocabulary, AgreesWithEveryOtherPrintedCopy)
{
    for (const PrintedList& p : printedLists) {
        const StoredList* stored = findStoredList(p.path);
        // Guards the dereference below. Being fatal, it ends the test at the first unknown path,
        // and the entries after it are not looked at.
        ASSERT_NE(stored, nullptr) << p.path;
        // Not fatal, so one run reports every list that differs. The loop sets no trace, so the
        // message itself has to carry the source, the path and both lists.
        EXPECT_TRUE(sameBits(p.values, items(*stored)))
            << p.source << ": " << p.path << " prints " << describe(p.values) << ", the vocabulary holds " << describe(items(*stored));
    }
}

// Compares the selector table entry by entry with the printed one, then checks that the box paths
// follow from the name and that lookup by name leads back to the same entry. It looks at list
// lengths only, as the values are covered by the two tests above.
TEST(SettingsVocabulary, SelectorsAreNamedAndWiredAsPrinted)
{
    // Fatal because the loop below indexes the printed array up to numSettingsSelectors.
    ASSERT_EQ(std::size(printedSelectors), numSettingsSelectors);
    for (Index i = 0; i < numSettingsSelectors; ++i) {
        const PrintedSelector& p = printedSelectors[i];
        const SelectorInstance& s = settingsSelectors[i];
        SCOPED_TRACE(p.name);
        // EXPECT_STREQ compares the characters. EXPECT_EQ on two C strings would compare their
        // addresses, which may differ for equal text.
        EXPECT_STREQ(s.name, p.name);
        EXPECT_STREQ(s.className, p.className);
        EXPECT_STREQ(s.outletName, p.outletName);
        EXPECT_EQ(s.group, p.group);
        EXPECT_EQ(s.route, p.route);
        EXPECT_STREQ(s.receiver, p.receiver);
        // The position is the choice and the value is the id in the box path, so choice 0 is
        // message_obj-38 while 1 and 2 are message_obj-5 and message_obj-6. The ids do not rise
        // with the choice, so sorting them would break the match. If the number of choices grew,
        // the added ids would be 0 and the path check would fail until they were filled in.
        const int ids[numSelectorChoices] = {38, 5, 6};
        for (Index c = 0; c < numSelectorChoices; ++c) {
            // For "c[4]" and choice 1 this expects "c[4]/message_obj-5". Both sides are made into
            // strings so that their text is compared.
            EXPECT_EQ(std::string(s.boxPaths[c]), std::string(p.name) + "/message_obj-" + std::to_string(ids[c]));
            EXPECT_EQ(s.lists[c].count, p.count);
        }
        // The lookup must return the table entry itself, not an equal copy. If two entries shared
        // a name, a lookup giving one of them could not satisfy this check for both.
        EXPECT_EQ(findSettingsSelector(p.name), &s);
    }
    // A miss must give null, which the other tests rely on when they check for it. The name is
    // just past the highest sphere index, and "c[11]" does exist, so a lookup that went by the
    // index and ignored the letter would be caught.
    EXPECT_EQ(findSettingsSelector("s[11]"), nullptr);
    EXPECT_EQ(findStoredList("s[11]/message_obj-5"), nullptr);
}

// Pins the result of tagOf to fixed numbers, so a change in how a tag is worked out from a path
// shows here even if the new tags are still all different.
TEST(SettingsVocabulary, BoxTagsAreThePrintedOnes)
{
    for (const PrintedTag& p : printedTags) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(tagOf(p.path), p.tag);
        // The line above compares only two numbers. This one makes sure that the path also names a
        // box the vocabulary holds, so a tag cannot be listed for a box that does not exist.
        EXPECT_NE(findStoredList(p.path), nullptr);
    }
    // These two tags are named constants and not box paths, so they are checked apart from the
    // table. The u suffix matters: both values fit in a signed int, and without it the macro would
    // compare signed with unsigned.
    EXPECT_EQ(Tags::listin, 0x56C3E483u);
    EXPECT_EQ(Tags::listout, 0x41B39B70u);
}

// Compares every box with every other one, 2850 pairs for 76 boxes, to show that neither a tag nor
// a list is shared. The number of boxes is not checked here, and an empty table would pass, so
// this leans on the size check in the first test.
TEST(SettingsVocabulary, EveryBoxIsNamedOnce)
{
    const auto& boxes = initialBoxContents();
    for (Index i = 0; i < boxes.size(); ++i) {
        // Starting after i leaves out the comparison of a box with itself, which would always
        // fail, and visits each pair once. For the last box the inner loop does not run.
        for (Index j = i + 1; j < boxes.size(); ++j) {
            // Compares tags and not paths because this covers both cases: a path listed twice
            // gives the same tag twice, and two different paths might still collide on one tag.
            // Either would leave a tag that does not single out one box.
            EXPECT_NE(tagOf(boxes[i].path), tagOf(boxes[j].path)) << boxes[i].path << " " << boxes[j].path;
            // Compares addresses, since equal values are normal here: c[9] and c[10], for example,
            // print the same three lists. Each still needs storage of its own.
            EXPECT_NE(boxes[i].contents, boxes[j].contents) << "each box holds its own list";
        }
    }
}

} // namespace
