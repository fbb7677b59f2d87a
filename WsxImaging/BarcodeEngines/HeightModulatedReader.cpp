#include "WsxImaging/BarcodeEngines/HeightModulatedReader.h"

#include "WsxImaging/BarcodeEngines/AustraliaPostDecoder.h"
#include "WsxImaging/BarcodeEngines/BarGroups.h"
#include "WsxImaging/BarcodeEngines/IntelligentMailDecoder.h"
#include "WsxImaging/BarcodeEngines/PostnetDecoder.h"
#include "WsxImaging/BarcodeEngines/RoyalMailDecoder.h"

#include <algorithm>
#include <cmath>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr float kMinStep = 10.0f;
constexpr std::size_t kMinTrain = 10;
// Postal bars are printed alike at an even pitch: what blur, noise and the
// slight skew left in a frame make of that.
constexpr float kMinWidth = 0.6f, kMaxWidth = 1.6f;
constexpr double kMinPitch = 0.75, kMaxPitch = 1.3;
// The most rows, in bar pitches, the trains of one postal symbol follow
// each other down a frame (its tall bars are at most about five pitches
// high).
constexpr double kMaxTrackPitches = 10;

struct TrainBar
{
    double start, end;
    double center() const { return 0.5 * (start + end); }
};

// The profile of frame row `row` (the mean of it and its neighbours).
std::vector<float> rowProfile(const platform::ImageView& view, int row)
{
    const int height = int(view.height()), width = int(view.width());
    std::vector<float> profile(std::size_t(width), 0);
    int count = 0;
    for (int j = std::max(0, row - 1); j <= std::min(height - 1, row + 1); ++j, ++count)
    {
        const std::uint8_t* p = view.row(std::size_t(j));
        for (int i = 0; i < width; ++i)
            profile[std::size_t(i)] += p[i];
    }
    for (float& v : profile)
        v /= float(count);
    return profile;
}

// The trains of evenly pitched bars on one line.
std::vector<std::vector<TrainBar>> trains(const BarRuns& runs)
{
    std::vector<std::vector<TrainBar>> found;
    const std::size_t n = runs.barCount();
    if (n < kMinTrain)
        return found;
    // Scratch kept per thread: every probe row of a page's quick look looks
    // for trains, and fresh lists a row cost more than the medians.
    thread_local std::vector<float> t_Pitches, t_Widths;
    std::vector<float>&pitches = t_Pitches, &widths = t_Widths;
    pitches.resize(n - 1), widths.resize(n);
    for (std::size_t k = 0; k < n; ++k)
    {
        widths[k] = runs.bar(k);
        if (k + 1 < n)
            pitches[k] = 0.5f * (runs.barStart(k + 1) + runs.barEnd(k + 1) - runs.barStart(k) - runs.barEnd(k));
    }
    const float pitch = middleValue(pitches), width = middleValue(widths);
    // The bars of the train being followed are bars first .. first + count - 1
    // (a bar that leaves the band ends it and is left out; one whose step
    // leaves it starts the next): listed only when the train is long enough.
    std::size_t first = 0, count = 0;
    auto close = [&] {
        if (count >= kMinTrain)
        {
            std::vector<TrainBar>& train = found.emplace_back();
            train.reserve(count);
            for (std::size_t k = first; k < first + count; ++k)
                train.push_back({runs.barStart(k), runs.barEnd(k)});
        }
        count = 0;
    };
    for (std::size_t k = 0; k < n; ++k)
    {
        const float w = runs.bar(k);
        if (w < kMinWidth * width || w > kMaxWidth * width)
        {
            close();
            continue;
        }
        const TrainBar bar{runs.barStart(k), runs.barEnd(k)};
        if (count > 0)
        {
            const TrainBar before{runs.barStart(k - 1), runs.barEnd(k - 1)};
            const double step = bar.center() - before.center();
            if (step < kMinPitch * pitch || step > kMaxPitch * pitch)
                close();
        }
        if (count == 0)
            first = k;
        ++count;
    }
    close();
    return found;
}

// Splits `values` (at positions `at`) into a short and a long class with a
// straight midline; true for each long one. `gap` gets the distance between
// the classes' lines at the middle.
std::vector<bool> splitLengths(const std::vector<double>& values, const std::vector<double>& at, double& gap)
{
    const std::size_t n = values.size();
    std::vector<bool> longer(n);
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    double threshold = 0.5 * (*lo + *hi);
    for (std::size_t i = 0; i < n; ++i)
        longer[i] = values[i] > threshold;
    double slopeShort = 0, interceptShort = *lo, slopeLong = 0, interceptLong = *hi;
    const double middle = 0.5 * (at.front() + at.back());
    for (int round = 0; round < 4; ++round)
    {
        // A straight line through each class (least squares over the positions).
        for (bool wantLong : {false, true})
        {
            double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (longer[i] == wantLong)
                {
                    const double x = at[i] - middle;
                    s += 1, sx += x, sy += values[i], sxx += x * x, sxy += x * values[i];
                }
            double slope = 0, intercept = wantLong ? *hi : *lo;
            if (s >= 1)
            {
                const double det = s * sxx - sx * sx;
                slope = (s >= 3 && det > 0) ? (s * sxy - sx * sy) / det : 0;
                intercept = (sy - slope * sx) / s;
            }
            (wantLong ? slopeLong : slopeShort) = slope;
            (wantLong ? interceptLong : interceptShort) = intercept;
        }
        for (std::size_t i = 0; i < n; ++i)
        {
            const double x = at[i] - middle;
            longer[i] = values[i] > 0.5 * (interceptShort + slopeShort * x + interceptLong + slopeLong * x);
        }
    }
    gap = interceptLong - interceptShort;
    return longer;
}

struct Decoded
{
    BarcodeType type;
    std::string text;
    bool reversed;
};

bool wants(const std::vector<BarcodeType>& wanted, BarcodeType type)
{
    return std::find(wanted.begin(), wanted.end(), type) != wanted.end();
}

std::optional<Decoded> decodeFourState(const std::vector<BarState>& bars, const std::vector<BarcodeType>& wanted)
{
    for (bool reversed : {false, true})
    {
        const std::vector<BarState> ordered = reversed ? turnedHalfway(bars) : bars;
        std::optional<std::string> text;
        if (wants(wanted, BarcodeTypeIntelligentMail) && (text = decodeIntelligentMail(ordered)))
            return Decoded{BarcodeTypeIntelligentMail, *text, reversed};
        if (wants(wanted, BarcodeTypeAustraliaPost4State) && (text = decodeAustraliaPost(ordered)))
            return Decoded{BarcodeTypeAustraliaPost4State, *text, reversed};
        if (wants(wanted, BarcodeTypeRoyalMail4State) && (text = decodeRoyalMail(ordered)))
            return Decoded{BarcodeTypeRoyalMail4State, *text, reversed};
    }
    return std::nullopt;
}

// Reads the train at frame row `row`; the symbol or nothing.
std::optional<FrameSymbol> readTrain(const GrayImage& frame, const std::vector<TrainBar>& train,
                                     const std::vector<float>& profile, int row, const std::vector<BarcodeType>& wanted)
{
    const std::size_t n = train.size();
    const double pitch = (train.back().center() - train.front().center()) / double(n - 1);
    // The ground: the lightest of the middles of the spaces on the row.
    float light = 0;
    for (std::size_t k = 0; k + 1 < n; ++k)
        light = std::max(light, profile[std::size_t(0.5 * (train[k].end + train[k + 1].start))]);
    std::vector<double> tops, bottoms, centers;
    double top = 1e300, bottom = -1e300;
    for (const TrainBar& bar : train)
    {
        float dark = 255;
        for (int i = int(bar.start); i <= int(bar.end) && i < int(profile.size()); ++i)
            dark = std::min(dark, profile[std::size_t(i)]);
        if (light - dark < kMinStep)
            return std::nullopt;
        const BarEnds ends = measureBarEnds(frame, bar.center(), 0.25 * (bar.end - bar.start), row,
                                            0.5 * (dark + light), int(std::ceil(8 * pitch)));
        tops.push_back(row + 0.5 - ends.top);
        bottoms.push_back(ends.bottom - row - 0.5);
        centers.push_back(bar.center());
        top = std::min(top, ends.top), bottom = std::max(bottom, ends.bottom);
    }
    // Bars that run into the frame's top or bottom row go on past it: their
    // lengths (and the symbol's box) are not all there.
    if (top < 1 || bottom > frame.height() - 1)
        return std::nullopt;
    double topGap = 0, bottomGap = 0;
    const std::vector<bool> ascender = splitLengths(tops, centers, topGap);
    const std::vector<bool> descender = splitLengths(bottoms, centers, bottomGap);
    const bool twoTops = topGap >= pitch / 3, twoBottoms = bottomGap >= pitch / 3;

    std::optional<Decoded> decoded;
    if (twoTops && twoBottoms)
    {
        std::vector<BarState> bars;
        for (std::size_t k = 0; k < n; ++k)
            bars.push_back(barState(ascender[k], descender[k]));
        decoded = decodeFourState(bars, wanted);
    }
    else if ((twoTops || twoBottoms) && wants(wanted, BarcodeTypePostnet))
    {
        // Full bars reach the far side; turned, they hang from the top.
        std::vector<bool> full = twoTops ? ascender : descender;
        if (!twoTops)
            std::reverse(full.begin(), full.end());
        if (const std::optional<std::string> text = decodePostnet(full))
            decoded = Decoded{BarcodeTypePostnet, *text, !twoTops};
    }
    if (!decoded)
        return std::nullopt;
    return FrameSymbol{decoded->type, decoded->text, decoded->reversed, train.front().start, train.back().end,
                       top,           bottom};
}
} // namespace

std::vector<LineFinding> barTrainsOnLine(const BarRuns& runs)
{
    std::vector<LineFinding> found;
    for (const std::vector<TrainBar>& train : trains(runs))
        found.push_back({BarcodeTypeNone, std::to_string(train.size()), train.front().start, train.back().end});
    return found;
}

std::vector<FrameSymbol> readHeightModulated(const GrayImage& frame, const std::vector<BarcodeType>& wanted,
                                             bool* cutAtSide)
{
    if (cutAtSide)
        *cutAtSide = false;
    std::vector<FrameSymbol> symbols;
    const bool any = wants(wanted, BarcodeTypePostnet) || wants(wanted, BarcodeTypeRoyalMail4State) ||
                     wants(wanted, BarcodeTypeAustraliaPost4State) || wants(wanted, BarcodeTypeIntelligentMail);
    const int height = frame.height();
    if (!any || height < 3)
        return symbols;
    const platform::ImageView view = frame.view();

    // Trains on every second row, followed down the frame as tracks: a
    // train joins the track of a row at most four above it whose train
    // covers half of it.
    struct Track
    {
        std::vector<int> rows;
        std::vector<std::size_t> counts;
        double left, right;
        int lastRow;
    };
    std::vector<Track> tracks;
    for (int j = 1; j + 1 < height; j += 2)
    {
        const std::vector<float> profile = rowProfile(view, j);
        for (const std::vector<TrainBar>& train :
             trains(BarRuns::fromProfile(profile.data(), profile.size(), kMinStep)))
        {
            const double left = train.front().start, right = train.back().end;
            auto track = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) {
                const double common = std::min(right, t.right) - std::max(left, t.left);
                return j - t.lastRow <= 4 && common >= 0.5 * std::min(right - left, t.right - t.left);
            });
            if (track == tracks.end())
            {
                tracks.push_back({{}, {}, left, right, j});
                track = tracks.end() - 1;
            }
            track->rows.push_back(j);
            track->counts.push_back(train.size());
            track->left = std::min(track->left, left), track->right = std::max(track->right, right);
            track->lastRow = j;
        }
    }
    for (const Track& track : tracks)
    {
        // The band: the rows of the track that cross most of its bars.
        const std::size_t most = *std::max_element(track.counts.begin(), track.counts.end());
        std::vector<int> band;
        for (std::size_t r = 0; r < track.rows.size(); ++r)
            if (track.counts[r] * 5 >= most * 4)
                band.push_back(track.rows[r]);
        const int middle = band[band.size() / 2];
        for (int row : {middle, middle - 2, middle + 2})
        {
            if (row < 1 || row + 1 >= height)
                continue;
            const std::vector<float> profile = rowProfile(view, row);
            bool read = false;
            for (const std::vector<TrainBar>& train :
                 trains(BarRuns::fromProfile(profile.data(), profile.size(), kMinStep)))
            {
                const double common =
                    std::min(train.back().end, track.right) - std::max(train.front().start, track.left);
                if (common < 0.5 * (train.back().end - train.front().start))
                    continue;
                if (const std::optional<FrameSymbol> symbol = readTrain(frame, train, profile, row, wanted))
                {
                    const bool known = std::any_of(symbols.begin(), symbols.end(), [&](const FrameSymbol& s) {
                        return s.type == symbol->type && s.text == symbol->text && s.left < symbol->right &&
                               symbol->left < s.right;
                    });
                    if (!known)
                        symbols.push_back(*symbol);
                    read = true;
                }
            }
            if (read)
                break;
        }
        // An unread track within two pitches of a side may go on beyond it;
        // one taller than a postal symbol (ten pitches: a halftone screen,
        // a page of stripes) is none.
        const double pitch = (track.right - track.left) / double(std::max<std::size_t>(most, 2) - 1);
        const bool atSide = track.left < 2 * pitch || track.right > frame.width() - 2 * pitch;
        const bool postalHeight = track.rows.back() - track.rows.front() <= kMaxTrackPitches * pitch;
        const bool read = std::any_of(symbols.begin(), symbols.end(), [&](const FrameSymbol& s) {
            return s.left < track.right && track.left < s.right;
        });
        if (cutAtSide && atSide && postalHeight && !read)
            *cutAtSide = true;
    }
    return symbols;
}
} // namespace barcode
} // namespace wsximaging
