// The platform's standard JSON coding of geometry: a point as [x, y], a size as [width, height], a
// rectangle as [[x, y], [width, height]] (the stored fields, not standardised). Longer arrays are read
// and their further elements ignored; a non-finite coordinate fails encoding.
#pragma once

#include <array>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast::platform {

template <>
struct JSONCoding<CGPoint> {
    static CGPoint decode(const JSONDecoder& d) {
        const auto v = d.decode<std::array<double, 2>>();
        return {v[0], v[1]};
    }
    static JSON encode(const CGPoint& p) { return toJSONValue(std::array<double, 2>{p.x, p.y}); }
};

template <>
struct JSONCoding<CGSize> {
    static CGSize decode(const JSONDecoder& d) {
        const auto v = d.decode<std::array<double, 2>>();
        return {v[0], v[1]};
    }
    static JSON encode(const CGSize& s) { return toJSONValue(std::array<double, 2>{s.width, s.height}); }
};

template <>
struct JSONCoding<CGRect> {
    static CGRect decode(const JSONDecoder& d) {
        d.count();  // the kind check
        return {d.element(0).decode<CGPoint>(), d.element(1).decode<CGSize>()};
    }
    static JSON encode(const CGRect& r) {
        JSON array = JSON::array();
        array.push_back(detail::encodingAt(CodingKey::index(0), [&] { return toJSONValue(r.origin); }));
        array.push_back(detail::encodingAt(CodingKey::index(1), [&] { return toJSONValue(r.size); }));
        return array;
    }
};

}  // namespace quillcast::platform
