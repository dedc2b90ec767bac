#include "platform/CoreGraphics/CGEvent.hpp"

#include "platform/Precondition.hpp"

namespace quillcast::platform {

const CGEvent::Field* CGEvent::find(CGEventField field, bool isDouble) const {
    for (std::size_t i = 0; i < count_; ++i)
        if (fields_[i].field == field && fields_[i].isDouble == isDouble) return &fields_[i];
    return nullptr;
}

CGEvent::Field& CGEvent::slot(CGEventField field, bool isDouble) {
    for (std::size_t i = 0; i < count_; ++i)
        if (fields_[i].field == field && fields_[i].isDouble == isDouble) return fields_[i];
    QC_PRECONDITION(count_ < fieldCapacity, "too many distinct fields set on one event");
    Field& f = fields_[count_++];
    f = Field{field, isDouble, 0, 0};
    return f;
}

std::int64_t CGEvent::integerValueField(CGEventField field) const {
    return integerFieldIfSet(field).value_or(0);
}
double CGEvent::doubleValueField(CGEventField field) const {
    return doubleFieldIfSet(field).value_or(0);
}

void CGEvent::setIntegerValueField(CGEventField field, std::int64_t value) {
    slot(field, false).integer = value;
}
void CGEvent::setDoubleValueField(CGEventField field, double value) {
    slot(field, true).real = value;
}

std::optional<std::int64_t> CGEvent::integerFieldIfSet(CGEventField field) const {
    const Field* f = find(field, false);
    return f ? std::optional(f->integer) : std::nullopt;
}

std::optional<double> CGEvent::doubleFieldIfSet(CGEventField field) const {
    const Field* f = find(field, true);
    return f ? std::optional(f->real) : std::nullopt;
}

}  // namespace quillcast::platform
