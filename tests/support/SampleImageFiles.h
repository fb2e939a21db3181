#pragma once
// Small image files in the formats the image library decodes, built byte by
// byte so that the tests know every pixel they hold.

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvane::test {

// A 2 x 1 24-bit TGA stored bottom-up: pixels 0x102030 and 0x405060 (RGB).
inline std::vector<uint8_t> TinyTGA()
{
    return {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0, 0x30, 0x20, 0x10, 0x60, 0x50, 0x40};
}

// A 4 x 4 DXT1 DDS of one opaque colour: both endpoints pure red, every index 0.
inline std::vector<uint8_t> TinyRedDDS()
{
    std::vector<uint8_t> dds(128 + 8, 0);
    const auto put = [&](size_t AOffset, uint32_t AValue) { std::memcpy(&dds[AOffset], &AValue, 4); };
    put(0, 0x20534444);
    put(4, 124);
    put(8, 0x81007);
    put(12, 4);
    put(16, 4);
    put(76, 32);
    put(80, 0x4);
    put(84, 0x31545844);
    put(108, 0x1000);
    put(128, 0xF800F800);
    return dds;
}

} // namespace korvane::test
