// Where the page's choice buttons lie in an editor of 800 x 205, and which of
// a group the screen shows selected: the selected button carries a red glow
// above its centre. Plain C++, for the tests with the framework and those
// without it.
#pragma once

namespace editortest {

/** A button's centre in the editor. */
struct Button {
    int x, y;
};

// The page's design scaled by 800 / 3135.
constexpr Button sphereButtons[] = {{306, 100}, {369, 100}, {432, 100}};
constexpr Button contourButtons[] = {{527, 100}, {590, 100}, {653, 100}};

/** Half the side of the square whose redness is read above a button. */
constexpr int glowHalf = 12;

/** The redness of a colour: its red over the mean of its green and blue. */
inline double redness(int red, int green, int blue) { return red - 0.5 * (green + blue); }

/** The button of a group whose glow is strongest, or -1 when none glows,
    in an editor whose top left corner is at (x, y) on the screen.
    `squareRedness(x, y, half)` reads the mean redness of the screen's square
    of that half side centred at (x, y). */
template <typename SquareRedness>
int selectedButton(int x, int y, const Button (&group)[3], SquareRedness&& squareRedness)
{
    int best = 0;
    double strongest = -1e9;
    for (int i = 0; i < 3; ++i) {
        const double r = squareRedness(x + group[i].x, y + group[i].y - 20, glowHalf);
        if (r > strongest) {
            strongest = r;
            best = i;
        }
    }
    return strongest > 20 ? best : -1;
}

} // namespace editortest
