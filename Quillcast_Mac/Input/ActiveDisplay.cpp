/*
 * Compares two displays for a sort, deciding by the first key on which they differ.
 */
#include "Quillcast_Mac/Input/ActiveDisplay.hpp"

#include <string>

namespace quillcast {

bool ActiveDisplay::displayOrder(const ActiveDisplay& a, const ActiveDisplay& b,
                                 platform::CGDirectDisplayID primaryID) {
    // False when both ids are the primary, because a sort comparison must never place an element
    // before its equal.
    if (a.id == primaryID) return b.id != primaryID;
    if (b.id == primaryID) return false;
    if (a.bounds.minX() != b.bounds.minX()) return a.bounds.minX() < b.bounds.minX();
    if (a.bounds.minY() != b.bounds.minY()) return a.bounds.minY() < b.bounds.minY();
    const std::string ua = a.uuid ? a.uuid->uuidString() : std::string();
    const std::string ub = b.uuid ? b.uuid->uuidString() : std::string();
    if (ua == ub) return a.id < b.id;
    return ua < ub;
}

}  // namespace quillcast
