// make_sample: draws the bundled sample image data/blood_cells.txt.
//
// The picture is a synthetic stained blood smear of kImageRows x kImageCols pixels:
//   - a bright background (about 210-218 gray) with a faint illumination fall-off
//     towards the corners;
//   - a few dozen red cells, slightly elliptic discs of radius 9-13 px, each with a
//     pale centre, a mid-gray body and a darker rim; some touch or overlap, and the
//     overlaps come out darker because the cells absorb light multiplicatively;
//   - three larger white cells: a pale cytoplasm around a dark nucleus of three or
//     four overlapping lobes (about 60-90 gray, darkest at the lobe centres);
//   - a 3x3 box blur, mild Gaussian noise, rounding and clamping to 0..255.
// The histogram therefore has separate peaks for background, pale centres and
// cytoplasm, red cell bodies, rims and nuclei, with flat stretches between them.
//
// Usage:  make_sample > data/blood_cells.txt
// It writes one gray value per line in row-major order. data/blood_cells.txt is
// this program's output for the fixed seed kSeed below.
//
// The output must be identical on every platform and compiler, so the generator
// uses its own PRNG, its own normal deviates (a sum of uniforms), and no library
// function whose last bit may vary: only +, -, *, /, std::sqrt and std::floor,
// which IEEE 754 defines exactly. Build with floating-point contraction off.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "histseg/constants.hpp"

namespace {

using histseg::kImageCols;
using histseg::kImageRows;
using histseg::kMaxLevel;

// Changing the seed changes the bundled sample; regenerate data/blood_cells.txt then.
constexpr std::uint64_t kSeed = 0x5EEDB100DCE115ULL;

// Background
constexpr double kBackgroundCentre = 218.0;  // gray level in the middle of the field
constexpr double kBackgroundFalloff = 8.0;  // gray levels lost at the far corners

// Red cells. Transmittances are relative to the background behind the cell.
constexpr int kRedCellTarget = 46;
constexpr double kRedRadiusMin = 9.0;
constexpr double kRedRadiusMax = 13.0;
constexpr double kRedEllipticity = 0.08;      // axes vary by up to this fraction
constexpr double kRedOverlap = 0.80;          // centres may come this close, in sums of radii
constexpr double kRedCentreLevel = 186.0;     // gray levels over a mid background of 214
constexpr double kRedBodyLevel = 156.0;
constexpr double kRedRimLevel = 118.0;
constexpr double kReferenceBackground = 214.0;
constexpr double kRedCentreEnd = 0.32;        // radial fractions of the profile
constexpr double kRedBodyStart = 0.48;
constexpr double kRedBodyEnd = 0.66;
constexpr double kRedRimStart = 0.78;
constexpr double kRedStainSpread = 0.08;      // per-cell variation of the absorption

// White cells
constexpr int kWhiteCellCount = 3;
constexpr double kWhiteRadiusMin = 16.0;
constexpr double kWhiteRadiusMax = 19.0;
constexpr double kWhiteClearance = 0.92;      // red cells keep off, in sums of radii
constexpr double kCytoplasmLevel = 191.0;
constexpr int kLobesMin = 3;
constexpr int kLobesMax = 4;
constexpr double kLobeRadiusMin = 5.0;
constexpr double kLobeRadiusMax = 7.0;
constexpr double kLobeOffset = 0.42;          // lobe centres lie this far out, in cell radii
constexpr double kNucleusCoreLevel = 64.0;    // gray at a lobe centre
constexpr double kNucleusEdgeLevel = 92.0;    // gray at a lobe edge
constexpr double kLobeSpacing = 1.1;          // lobe centres apart along the chain, in lobe radii
constexpr double kLobeBend = 0.15;            // how fast the chain curls away from straight
constexpr double kLobeJitter = 1.0;           // pixels of random shift of each lobe

// Placement
constexpr int kPlacementTries = 4000;
constexpr double kBorderReach = 0.5;          // a cell centre may lie this far outside, in radii
constexpr double kMinDirectionNorm2 = 0.01;   // too short a random vector has a poor direction
constexpr double kRedReach = 1.3;             // no red cell darkens beyond this many radii

// Finishing
constexpr double kNoiseSigma = 2.5;
constexpr int kBlurRadius = 1;                // 3x3 box
constexpr int kUniformsPerNormal = 12;        // sum of 12 uniforms has variance 1
constexpr double kUniformsMean = 6.0;

// splitmix64: tiny, full period, and the same sequence everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}

    // Returns the next 64 random bits.
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Returns a double uniform in [0, 1), built from the top 53 bits so the
    // conversion is exact.
    double uniform() {
        constexpr int kMantissaBits = 53;
        constexpr double kScale = 1.0 / static_cast<double>(1ULL << kMantissaBits);
        return static_cast<double>(next() >> (64 - kMantissaBits)) * kScale;
    }

    // Returns a double uniform in [lo, hi).
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

    // Returns an integer uniform in [lo, hi]; the modulo bias is irrelevant here.
    int integer(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

    // Returns an approximately standard normal deviate (Irwin-Hall), chosen over
    // Box-Muller because it needs no log or cos.
    double normal() {
        double sum = 0.0;
        for (int i = 0; i < kUniformsPerNormal; ++i) sum += uniform();
        return sum - kUniformsMean;
    }

private:
    std::uint64_t state_;
};

struct RedCell {
    double x, y;        // centre
    double radius;
    double ax, ay;      // unit major axis
    double major, minor;  // axis scale factors
    double stain;       // absorption multiplier near 1
};

struct Lobe {
    double x, y, radius;
};

struct WhiteCell {
    double x, y, radius;
    std::vector<Lobe> lobes;
};

using Field = std::vector<double>;

// Returns x clamped to [0, 1].
double unit(double x) { return std::clamp(x, 0.0, 1.0); }

// Returns a smooth 0-to-1 step between edges a and b.
double smoothstep(double a, double b, double x) {
    const double t = unit((x - a) / (b - a));
    return t * t * (3.0 - 2.0 * t);
}

// Returns the gray level of the bare background at pixel (row, col).
double backgroundAt(int row, int col) {
    const double cy = (kImageRows - 1) / 2.0;
    const double cx = (kImageCols - 1) / 2.0;
    const double dy = (row - cy) / cy;
    const double dx = (col - cx) / cx;
    return kBackgroundCentre - kBackgroundFalloff * (dx * dx + dy * dy) / 2.0;
}

// Returns a random unit vector, by rejection so that no trigonometry is needed.
void randomDirection(Rng& rng, double& ux, double& uy) {
    for (;;) {
        const double x = rng.uniform(-1.0, 1.0);
        const double y = rng.uniform(-1.0, 1.0);
        const double len2 = x * x + y * y;
        if (len2 > kMinDirectionNorm2 && len2 <= 1.0) {
            const double len = std::sqrt(len2);
            ux = x / len;
            uy = y / len;
            return;
        }
    }
}

// Returns a random centre coordinate along an axis of `extent` pixels, letting the
// cell reach partly beyond the border as on a real slide.
double randomCentre(Rng& rng, int extent, double radius) {
    return rng.uniform(-kBorderReach * radius, extent - 1 + kBorderReach * radius);
}

// Returns the distance between two points.
double distance(double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}

// Returns the white cells, apart from each other and wholly inside the field; fewer
// than kWhiteCellCount only if the placement tries run out.
std::vector<WhiteCell> placeWhiteCells(Rng& rng) {
    std::vector<WhiteCell> cells;
    for (int tries = 0; tries < kPlacementTries && static_cast<int>(cells.size()) < kWhiteCellCount;
         ++tries) {
        WhiteCell cell;
        cell.radius = rng.uniform(kWhiteRadiusMin, kWhiteRadiusMax);
        // White cells stay wholly inside so that every nucleus is seen in full.
        cell.x = rng.uniform(cell.radius, kImageCols - 1 - cell.radius);
        cell.y = rng.uniform(cell.radius, kImageRows - 1 - cell.radius);
        const bool clear = std::none_of(cells.begin(), cells.end(), [&](const WhiteCell& o) {
            return distance(cell.x, cell.y, o.x, o.y) < 2.0 * (cell.radius + o.radius);
        });
        if (!clear) continue;
        const int lobes = rng.integer(kLobesMin, kLobesMax);
        // Lobes follow a bent chain around the centre, like a segmented nucleus.
        double ux = 0.0;
        double uy = 0.0;
        randomDirection(rng, ux, uy);
        for (int k = 0; k < lobes; ++k) {
            Lobe lobe;
            lobe.radius = rng.uniform(kLobeRadiusMin, kLobeRadiusMax);
            const double along = (k - (lobes - 1) / 2.0) * lobe.radius * kLobeSpacing;
            const double bend =
                kLobeOffset * cell.radius * (1.0 - kLobeBend * along * along / lobe.radius) / 2.0;
            lobe.x = cell.x + ux * along - uy * bend + rng.uniform(-kLobeJitter, kLobeJitter);
            lobe.y = cell.y + uy * along + ux * bend + rng.uniform(-kLobeJitter, kLobeJitter);
            cell.lobes.push_back(lobe);
        }
        cells.push_back(std::move(cell));
    }
    return cells;
}

// Returns up to kRedCellTarget red cells that keep clear of the white cells and
// overlap each other at most by the allowed fraction.
std::vector<RedCell> placeRedCells(Rng& rng, const std::vector<WhiteCell>& whites) {
    std::vector<RedCell> cells;
    for (int tries = 0; tries < kPlacementTries && static_cast<int>(cells.size()) < kRedCellTarget;
         ++tries) {
        RedCell cell{};
        cell.radius = rng.uniform(kRedRadiusMin, kRedRadiusMax);
        cell.x = randomCentre(rng, kImageCols, cell.radius);
        cell.y = randomCentre(rng, kImageRows, cell.radius);
        const bool clearOfWhites = std::none_of(whites.begin(), whites.end(), [&](const WhiteCell& w) {
            return distance(cell.x, cell.y, w.x, w.y) < kWhiteClearance * (cell.radius + w.radius);
        });
        const bool clearOfReds = std::none_of(cells.begin(), cells.end(), [&](const RedCell& o) {
            return distance(cell.x, cell.y, o.x, o.y) < kRedOverlap * (cell.radius + o.radius);
        });
        if (!clearOfWhites || !clearOfReds) continue;
        randomDirection(rng, cell.ax, cell.ay);
        const double e = rng.uniform(0.0, kRedEllipticity);
        cell.major = 1.0 + e;
        cell.minor = 1.0 / (1.0 + e);
        cell.stain = rng.uniform(1.0 - kRedStainSpread, 1.0 + kRedStainSpread);
        cells.push_back(cell);
    }
    return cells;
}

// Returns the transmittance of a red cell at radial distance d pixels from its
// centre (after the ellipse is mapped to a circle).
double redTransmittance(const RedCell& cell, double d) {
    const double t = d / cell.radius;
    const double centre = kRedCentreLevel / kReferenceBackground;
    const double body = kRedBodyLevel / kReferenceBackground;
    const double rim = kRedRimLevel / kReferenceBackground;
    double level = centre + (body - centre) * smoothstep(kRedCentreEnd, kRedBodyStart, t);
    level += (rim - body) * smoothstep(kRedBodyEnd, kRedRimStart, t);
    // One pixel of anti-aliased edge; the blur softens it further.
    const double inside = unit(cell.radius + 0.5 - d);
    const double absorbed = (1.0 - level) * cell.stain * inside;
    return 1.0 - absorbed;
}

// Returns the transmittance of a white cell at (x, y).
double whiteTransmittance(const WhiteCell& cell, double x, double y) {
    const double d = distance(x, y, cell.x, cell.y);
    const double inside = unit(cell.radius + 0.5 - d);
    double trans = 1.0 - (1.0 - kCytoplasmLevel / kReferenceBackground) * inside;
    // Deepest lobe wins: a union of lobes, not a pile-up where they overlap.
    double nucleus = 1.0;
    for (const Lobe& lobe : cell.lobes) {
        const double dl = distance(x, y, lobe.x, lobe.y);
        const double cover = unit(lobe.radius + 0.5 - dl);
        if (cover <= 0.0) continue;
        const double depth = unit(dl / lobe.radius);
        const double level = kNucleusCoreLevel + (kNucleusEdgeLevel - kNucleusCoreLevel) * depth * depth;
        nucleus = std::min(nucleus, 1.0 - (1.0 - level / kCytoplasmLevel) * cover);
    }
    return trans * nucleus;
}

// Returns the noiseless gray field: background times the transmittance of every
// cell over each pixel.
Field render(const std::vector<RedCell>& reds, const std::vector<WhiteCell>& whites) {
    Field field(static_cast<std::size_t>(kImageRows) * kImageCols);
    for (int row = 0; row < kImageRows; ++row) {
        for (int col = 0; col < kImageCols; ++col) {
            const double x = col;
            const double y = row;
            double trans = 1.0;
            for (const RedCell& cell : reds) {
                const double dx = x - cell.x;
                const double dy = y - cell.y;
                if (dx * dx + dy * dy > (cell.radius * kRedReach) * (cell.radius * kRedReach)) continue;
                // Map the ellipse to a circle: scale along the major axis and across it.
                const double u = (dx * cell.ax + dy * cell.ay) / cell.major;
                const double v = (-dx * cell.ay + dy * cell.ax) / cell.minor;
                trans *= redTransmittance(cell, std::sqrt(u * u + v * v));
            }
            for (const WhiteCell& cell : whites) trans *= whiteTransmittance(cell, x, y);
            field[static_cast<std::size_t>(row) * kImageCols + col] = backgroundAt(row, col) * trans;
        }
    }
    return field;
}

// Returns the field blurred by a box, edges replicated.
Field boxBlur(const Field& in) {
    Field out(in.size());
    const int side = 2 * kBlurRadius + 1;
    for (int row = 0; row < kImageRows; ++row) {
        for (int col = 0; col < kImageCols; ++col) {
            double sum = 0.0;
            for (int dr = -kBlurRadius; dr <= kBlurRadius; ++dr) {
                for (int dc = -kBlurRadius; dc <= kBlurRadius; ++dc) {
                    const int r = std::clamp(row + dr, 0, kImageRows - 1);
                    const int c = std::clamp(col + dc, 0, kImageCols - 1);
                    sum += in[static_cast<std::size_t>(r) * kImageCols + c];
                }
            }
            out[static_cast<std::size_t>(row) * kImageCols + col] = sum / (side * side);
        }
    }
    return out;
}

}  // namespace

int main() {
    Rng rng(kSeed);
    const std::vector<WhiteCell> whites = placeWhiteCells(rng);
    const std::vector<RedCell> reds = placeRedCells(rng, whites);
    const Field blurred = boxBlur(render(reds, whites));
    for (double value : blurred) {
        const double noisy = value + kNoiseSigma * rng.normal();
        const double level = std::clamp(std::floor(noisy + 0.5), 0.0, static_cast<double>(kMaxLevel));
        std::printf("%d\n", static_cast<int>(level));
    }
    std::fprintf(stderr, "make_sample: %zu red cells, %zu white cells\n", reds.size(), whites.size());
    return 0;
}
