/*
 * Reduces pixel runs to a palette by median cut, keeping its state in a per-thread record so that
 * the steps can be spread over several calls. Counting masks each source pixel and tallies it in a
 * hash. Building puts all counted colours into one box and repeatedly splits the box with the
 * widest weighted channel range at the middle of that range. It then gives each box the
 * count-weighted average of its colours and sorts the boxes by pixel count. Mapping looks each
 * unmasked source pixel up in the widened box ranges and writes the index of the first box that
 * holds it.
 */
#include "Korvane.Imaging.ColorReduction.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.h"
#include "Korvane.Imaging.Utility.h"

namespace korvane {

// ---- Colour reduction --------------------------------------------------------------

namespace {

// One distinct colour after masking and the number of pixels that had it.
struct TColorNode {
    uint32_t Color; // masked ARGB
    uint32_t Count;
};

// A median-cut box holds the channel bounds of its colours, their total pixel count, the colours
// themselves until the palette is built, and their average colour afterwards.
struct TColorBox {
    int32_t Min[4]; // per channel in the order A, R, G, B
    int32_t Max[4];
    int64_t Count = 0;
    std::vector<TColorNode> Nodes;
    uint32_t Color = 0;
};

// The counted colours and the boxes between the steps of one reduction; one
// state per thread, so reductions on different threads do not meet.
struct TReductionState {
    std::unordered_map<uint32_t, uint32_t> Counts;
    std::vector<TColorBox> Boxes;
};

// Counts survive between calls until raClearHash, so several runs can be counted into one palette
// before it is built.
thread_local TReductionState GReduction;

// Channel 0 is the top byte; for 0x80FF4020, channel 1 gives 0xFF and channel 3 gives 0x20.
inline int32_t ChannelOf(uint32_t AColor, int AChannel) // 0 A, 1 R, 2 G, 3 B
{
    return int32_t((AColor >> (24 - 8 * AChannel)) & 0xFF);
}

void RecomputeBox(TColorBox& ABox)
{
    for (int c = 0; c < 4; ++c) {
        // Starting bounds lie beyond every byte value, so an empty box ends with Max below Min,
        // which BoxSpread then sees as a negative range.
        ABox.Min[c] = 256;
        ABox.Max[c] = -1;
    }
    ABox.Count = 0;
    for (const TColorNode& n : ABox.Nodes) {
        for (int c = 0; c < 4; ++c) {
            const int32_t v = ChannelOf(n.Color, c);
            ABox.Min[c] = std::min(ABox.Min[c], v);
            ABox.Max[c] = std::max(ABox.Max[c], v);
        }
        ABox.Count += n.Count;
    }
}

// Each channel's range is multiplied by its weight, so a range of 10 in channel 2 (12020)
// outweighs a range of 10 in channel 1 (6120).
constexpr int32_t ChannelWeights[4] = {1024, 612, 1202, 234};

// The largest weighted channel range of the box and the channel giving it.
int64_t BoxSpread(const TColorBox& ABox, int& AChannel)
{
    int64_t best = 0;
    AChannel = 0;
    for (int c = 0; c < 4; ++c) {
        const int64_t v = int64_t(ABox.Max[c] - ABox.Min[c]) * ChannelWeights[c];
        // Channel 0 is always taken first, so even the negative range of an empty box is returned.
        // A later channel replaces it only when strictly larger, so ties keep the lower channel.
        if (c == 0 || v > best) {
            best = v;
            AChannel = c;
        }
    }
    return best;
}

void BuildBoxes(int32_t AMaxColors, uint8_t AMask, TColor32Rec* APalette)
{
    std::vector<TColorBox>& boxes = GReduction.Boxes;
    boxes.clear();
    boxes.emplace_back();
    boxes[0].Nodes.reserve(GReduction.Counts.size());
    for (const auto& [color, count] : GReduction.Counts) boxes[0].Nodes.push_back({color, count});
    RecomputeBox(boxes[0]);

    while (int32_t(boxes.size()) < AMaxColors) {
        size_t chosen = 0;
        int channel = 0;
        int64_t spread = -1;
        for (size_t i = 0; i < boxes.size(); ++i) {
            int c;
            const int64_t s = BoxSpread(boxes[i], c);
            if (s > spread) {
                spread = s;
                chosen = i;
                channel = c;
            }
        }
        // An empty box has a negative range: nothing left to split either way.
        if (spread <= 0) break;
        TColorBox& box = boxes[chosen];
        // Because the spread is positive, Min is below Max and both halves get at least one
        // colour: with Min 10 and Max 20 the split is 15, values 10..15 stay and 16..20 move to
        // the new box.
        const int32_t split = (box.Min[channel] + box.Max[channel]) >> 1;
        TColorBox upper;
        auto stays = std::partition(box.Nodes.begin(), box.Nodes.end(),
                                    [&](const TColorNode& n) { return ChannelOf(n.Color, channel) <= split; });
        upper.Nodes.assign(stays, box.Nodes.end());
        box.Nodes.erase(stays, box.Nodes.end());
        RecomputeBox(box);
        RecomputeBox(upper);
        boxes.push_back(std::move(upper));
    }

    for (TColorBox& box : boxes) {
        int64_t sums[4] = {};
        for (const TColorNode& n : box.Nodes)
            for (int c = 0; c < 4; ++c) sums[c] += int64_t(n.Count) * ChannelOf(n.Color, c);
        if (box.Count > 0)
            box.Color = MakeColor32(uint32_t(sums[0] / box.Count), uint32_t(sums[1] / box.Count),
                                    uint32_t(sums[2] / box.Count), uint32_t(sums[3] / box.Count));
        box.Nodes.clear();
        box.Nodes.shrink_to_fit();
        for (int c = 0; c < 4; ++c) {
            // The bounds are widened to every unmasked value that masks into them: with mask 0xF0,
            // Min 0x21 becomes 0x20 and Max 0x37 becomes 0x3F, so mapping can test raw pixels.
            box.Min[c] &= AMask;
            box.Max[c] = (box.Max[c] & AMask) + (AMask ^ 0xFF);
        }
    }
    // Largest pixel count first; the first of equal counts wins each place.
    for (size_t j = 0; j < boxes.size(); ++j) {
        size_t best = j;
        for (size_t k = j + 1; k < boxes.size(); ++k)
            if (boxes[k].Count > boxes[best].Count) best = k;
        if (best != j) std::swap(boxes[j], boxes[best]);
    }
    // Entries past the number of boxes are opaque black, filling out all AMaxColors entries.
    if (APalette)
        for (int32_t i = 0; i < AMaxColors; ++i)
            APalette[i].Color = i < int32_t(boxes.size()) ? boxes[i].Color : 0xFF000000u;
}

} // namespace

void ReduceColors(int64_t ACount, const void* ASrc, void* ADst, const TImageFormatDescriptor& ASrcInfo,
                  const TImageFormatDescriptor& ADstInfo, int32_t AMaxColors, uint8_t AChannelMask,
                  TColor32Rec* ADstPalette, uint32_t AActions)
{
    AMaxColors = ClampInt(AMaxColors, 2, 4096);
    const bool plainSource = !ASrcInfo.IsIndexed && !ASrcInfo.IsBlockCompressed && ASrcInfo.ReadPixel32Func;
    const uint8_t* src = static_cast<const uint8_t*>(ASrc);
    const int32_t sb = ASrcInfo.BytesPerPixel;
    if (AActions & raClearHash) {
        GReduction.Counts.clear();
        GReduction.Boxes.clear();
    }
    if ((AActions & raCountColors) && plainSource) {
        // The byte mask is copied into all four channels, so 0xF0 gives 0xF0F0F0F0.
        const uint32_t mask = AChannelMask * 0x01010101u;
        for (int64_t i = 0; i < ACount; ++i)
            ++GReduction.Counts[ASrcInfo.ReadPixel32Func(src + i * sb, &ASrcInfo, nullptr) & mask];
    }
    if (AActions & raBuildPalette) BuildBoxes(AMaxColors, AChannelMask, ADstPalette);
    // Mapping uses the boxes of the last build, which are in count order, so the written index is
    // the palette position; a pixel that falls in no box gets index 0.
    if ((AActions & raMapPixels) && plainSource && !ADstInfo.IsBlockCompressed) {
        const std::vector<TColorBox>& boxes = GReduction.Boxes;
        uint8_t* dst = static_cast<uint8_t*>(ADst);
        const int32_t db = ADstInfo.BytesPerPixel;
        for (int64_t i = 0; i < ACount; ++i) {
            const uint32_t color = ASrcInfo.ReadPixel32Func(src + i * sb, &ASrcInfo, nullptr);
            int32_t a = ChannelOf(color, 0), r = ChannelOf(color, 1), g = ChannelOf(color, 2), b = ChannelOf(color, 3);
            uint32_t index = 0;
            for (size_t k = 0; k < boxes.size(); ++k) {
                const TColorBox& x = boxes[k];
                if (a >= x.Min[0] && a <= x.Max[0] && r >= x.Min[1] && r <= x.Max[1] && g >= x.Min[2] &&
                    g <= x.Max[2] && b >= x.Min[3] && b <= x.Max[3]) {
                    index = uint32_t(k);
                    break;
                }
            }
            IndexSetDstPixel(dst + i * db, db, index);
        }
    }
}


} // namespace korvane
