#include "Quillcast_Mac/Input/PencilShortcutsV1.hpp"

namespace quillcast {

PencilShortcutsV1::Global PencilShortcutsV1::Global::fromJSON(const platform::JSONDecoder& decoder) {
    return {decoder.require<bool>("automatic"), decoder.require<PencilBinding>("fallback")};
}

PencilShortcutsV1 PencilShortcutsV1::fromJSON(const platform::JSONDecoder& decoder) {
    return {decoder.require<Global>("squeeze"), decoder.require<Global>("doubleTap"),
            decoder.require<std::vector<PencilScenario>>("scenarios")};
}

}  // namespace quillcast
