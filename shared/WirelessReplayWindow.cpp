/*
 * Moves a 64-bit map up for a higher packet number, and tests one bit for a lower one.
 */
#include "shared/WirelessReplayWindow.hpp"

namespace quillcast {

bool WirelessReplayWindow::accept(std::uint64_t packet) {
    if (packet > latest) {
        std::uint64_t shift = packet - latest;
        // Shifting a 64-bit value by 64 or more is undefined in C++, so a long jump restarts the
        // map at bit 0.
        bitmap = shift < width ? (bitmap << shift) | 1 : 1;
        latest = packet;
        return true;
    }
    std::uint64_t behind = latest - packet;
    if (behind >= width) return false;
    std::uint64_t bit = std::uint64_t{1} << behind;
    if (bitmap & bit) return false;
    bitmap |= bit;
    return true;
}

}  // namespace quillcast
