// k-point paths: labelled special points in the deck's k convention, points
// shared out along the segments, and the k-point cards of a deck.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crystal/deckfile.h"
#include "crystal/reciprocal.h"

namespace kreno::tools {

// A job reads at most this many k-point cards, and after the last of them
// no sentinel.
inline constexpr int MAX_KPOINTS = 100;

struct SpecialPoint {
    std::string label;
    Vec3 k{};
    bool jump = false;  // the path jumps here from the previous point ("K|U")
};

// Parses "G 0 0 0, X 1 0 0, M 1 1 0 | R 1 1 1": a label and three components
// per point (decimals or fractions such as 2/3), "," joining two points by a
// segment and "|" marking a jump. Throws ToolError.
std::vector<SpecialPoint> parse_path(std::string_view text);

// One point of a path. Special points carry their label; the last point
// before a jump carries both, "K|U".
struct PathPoint {
    Vec3 k{};
    std::string label;
};

// How the points are spread: a fixed number of steps per segment, or a
// total number of points shared in proportion to the segments' lengths.
struct Spacing {
    enum class Kind { PerSegment, Total } kind = Kind::PerSegment;
    int count = 10;
};

// Cartesian lengths (Å⁻¹) of the segments of a path, jumps skipped.
std::vector<double> segment_lengths(const std::vector<SpecialPoint>& path, const Mat3& b);

// Shares `steps` steps over segments of the given lengths, at least one
// each, by always giving the next step to the segment whose step is longest
// so far: the steps come out as even as whole numbers allow.
std::vector<int> share_steps(const std::vector<double>& lengths, int steps);

// All points of the path, each special point once. Throws ToolError for a
// segment of zero length or a total too small to reach every special point.
std::vector<PathPoint> make_path(const std::vector<SpecialPoint>& path, const Mat3& b, Spacing spacing);

// A label that ends a piece of the path ("K|U").
bool is_jump(const std::string& label);

// The card of a point: k in the "(3F10.0)" layout (columns 1–30, five
// decimals), the label from column 32 on (columns the program never reads).
std::string kpoint_card(const PathPoint& p);
// The card that ends a job's k-point list (an x component above 1).
std::string sentinel_card();

// The cards of points [from, to) of a path, then the end card unless they
// are a job's 100th point (after it the program reads no further k-point
// card, and would take an end card for the continuation card).
std::string kpoint_cards(const std::vector<PathPoint>& pts, std::size_t from, std::size_t to);

// A deck running the path on the job `deck` was read for (its last job):
// the job from its title card to its units, then its cards, once per part
// of at most MAX_KPOINTS points, each part starting where the previous one
// ended (after the last point before a jump when it ends there), joined by
// continuation cards 1001; then the card that ends the run.
std::string deck_with_path(const Deck& deck, const std::vector<PathPoint>& pts);

}  // namespace kreno::tools
