// The compact copy of an advanced sequence's steps (state.h, PackedSteps).
#include <cstring>
#include <utility>

#include "state.h"

namespace simplugin {

namespace {

// Past this many shapes a step is left unpacked: the steps of a sequence set the same attributes,
// and one whose values vary in which of their numbers are zero takes a few shapes.
constexpr size_t kMostShapes = 256;
// Past this many steps changed since the last read the copy is made again in full.
constexpr size_t kMostChanged = 1024;

bool sameShape(const PackedSteps::Shape& a, const PackedSteps::Shape& b, bool holdsToo) {
    if (a.count != b.count) {
        return false;
    }
    for (uint32_t k = 0; k < a.count; ++k) {
        if (a.attributes[k] != b.attributes[k] ||
            (holdsToo && (a.kinds[k] != b.kinds[k] || a.holds[k] != b.holds[k]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

PackedSteps::PackedSteps(PackedSteps&& other) noexcept
    : heads_(std::move(other.heads_)),
      shapes_(std::move(other.shapes_)),
      words_(std::move(other.words_)),
      changed_(std::move(other.changed_)),
      made_(other.made_),
      left_(other.left_) {
    other.made_ = false;
}

PackedSteps& PackedSteps::operator=(PackedSteps&& other) noexcept {
    heads_ = std::move(other.heads_);
    shapes_ = std::move(other.shapes_);
    words_ = std::move(other.words_);
    changed_ = std::move(other.changed_);
    made_ = other.made_;
    left_ = other.left_;
    other.made_ = false;
    return *this;
}

PackedSteps& PackedSteps::operator=(const PackedSteps&) {
    drop();
    return *this;
}

void PackedSteps::stepChanged(size_t step) const {
    // (A step written again and again between two reads is named once.)
    if (!made_ || (!changed_.empty() && changed_.back() == step)) {
        return;
    }
    if (changed_.size() == kMostChanged) {
        drop();
        return;
    }
    changed_.push_back(step);
}

void PackedSteps::drop() const {
    made_ = false;
    std::vector<Head>().swap(heads_);
    std::vector<Shape>().swap(shapes_);
    std::vector<uint64_t>().swap(words_);
    std::vector<size_t>().swap(changed_);
    left_ = 0;
}

const PackedSteps& PackedSteps::of(const std::vector<AttributeValues>& steps) const {
    // A step packed again leaves its old numbers behind: past as many as the copy holds, it is
    // made again in full.
    if (made_ && heads_.size() == steps.size() && left_ <= words_.size() / 2) {
        for (size_t step : changed_) {
            if (step < steps.size()) {
                left_ += heads_[step].shape != kUnpacked ? shapes_[heads_[step].shape].words : 0;
                pack(step, steps[step]);
            }
        }
        changed_.clear();
        if (left_ <= words_.size() / 2) {
            return *this;
        }
    }
    made_ = false;
    changed_.clear();
    heads_.assign(steps.size(), Head{kUnpacked, 0});
    shapes_.clear();
    words_.clear();
    left_ = 0;
    for (size_t step = 0; step < steps.size(); ++step) {
        pack(step, steps[step]);
    }
    made_ = true;
    return *this;
}

void PackedSteps::pack(size_t step, const AttributeValues& values) const {
    Head& head = heads_[step];
    head = Head{kUnpacked, 0};
    if (values.empty() || values.size() > kMostValues) {
        return;
    }
    Shape shape;
    shape.count = static_cast<uint32_t>(values.size());
    uint64_t numbers[2 * kMostValues];
    uint32_t k = 0;
    for (const auto& item : values) {
        const Value& value = item.second;
        // A text is copied the long way (left to catchUp).
        if (!value.text.empty()) {
            return;
        }
        uint64_t real = 0;
        std::memcpy(&real, &value.real, sizeof real);
        shape.attributes[k] = item.first;
        shape.kinds[k] = static_cast<uint8_t>(value.kind);
        shape.holds[k] =
            static_cast<uint8_t>((value.integer != 0 ? kHoldsInteger : 0) | (real != 0 ? kHoldsReal : 0));
        if (value.integer != 0) {
            numbers[shape.words++] = static_cast<uint64_t>(value.integer);
        }
        if (real != 0) {
            numbers[shape.words++] = real;
        }
        ++k;
    }
    if (words_.size() + shape.words > UINT32_MAX) {
        return;
    }
    // The step before it most often has its shape.
    uint32_t found = kUnpacked;
    if (step > 0 && heads_[step - 1].shape != kUnpacked &&
        sameShape(shapes_[heads_[step - 1].shape], shape, true)) {
        found = heads_[step - 1].shape;
    }
    for (uint32_t s = 0; found == kUnpacked && s < shapes_.size(); ++s) {
        if (sameShape(shapes_[s], shape, true)) {
            found = s;
        }
    }
    if (found == kUnpacked) {
        if (shapes_.size() == kMostShapes) {
            return;
        }
        found = static_cast<uint32_t>(shapes_.size());
        shape.setting = found;
        for (uint32_t s = 0; s < shapes_.size(); ++s) {
            if (sameShape(shapes_[s], shape, false)) {
                shape.setting = shapes_[s].setting;
                break;
            }
        }
        shapes_.push_back(shape);
    }
    head.shape = found;
    head.first = static_cast<uint32_t>(words_.size());
    words_.insert(words_.end(), numbers, numbers + shape.words);
}

}  // namespace simplugin
