#pragma once

#include <cstdint>
#include <vector>

namespace zantrove::framework {

// Physical pixels on the virtual desktop, as the windowing system reports them.
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point position;
    Size size;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// An image in memory: RGBA with 8 bits a channel, rows top to bottom, width * height * 4 bytes.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

}  // namespace zantrove::framework
