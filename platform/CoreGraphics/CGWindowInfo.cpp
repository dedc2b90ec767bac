#include "platform/CoreGraphics/CGWindowInfo.hpp"

namespace quillcast::platform {

std::optional<CGRect> rectFromDictionary(const PropertyList& dictionary) {
    if (dictionary.dictionary() == nullptr) return std::nullopt;
    double values[4];
    const char* keys[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        const PropertyList* value = dictionary.find(keys[i]);
        std::optional<double> number = value ? value->number() : std::nullopt;
        if (!number) return std::nullopt;
        values[i] = *number;
    }
    return CGRect(values[0], values[1], values[2], values[3]);
}

PropertyList dictionaryFromRect(const CGRect& rect) {
    return PropertyList::Dictionary{
        {"X", rect.origin.x}, {"Y", rect.origin.y}, {"Width", rect.size.width}, {"Height", rect.size.height}};
}

}  // namespace quillcast::platform
