// A value that moves to its target in equal steps over a fixed number of samples:
// the crossfade between two filters, bypass, dry/wet and output gain all use it.
// A ramp never overshoots, so every fade rises (or falls) monotonically and ends
// exactly on its target.
#ifndef FILTER_LV2_RAMP_H
#define FILTER_LV2_RAMP_H

#include <cstdint>

namespace filterlv2 {

class Ramp {
  public:
    explicit Ramp(int32_t length = 512) : length_(length > 0 ? length : 1) {}

    // Starts moving from the current value to target over the ramp's length; a
    // target it already moves to keeps its pace.
    void moveTo(double target) {
        if (target == target_) return;
        target_ = target;
        step_ = (target_ - value_) / length_;
        left_ = value_ == target_ ? 0 : length_;
    }
    // Jumps to value at once.
    void snapTo(double value) {
        value_ = target_ = value;
        left_ = 0;
    }
    // One sample on: the value that sample gets.
    double next() {
        if (left_ > 0) value_ = --left_ == 0 ? target_ : value_ + step_;
        return value_;
    }
    // n samples on without reading them.
    void skip(int32_t n) {
        if (n >= left_) {
            value_ = target_;
            left_ = 0;
        } else {
            value_ += step_ * n;
            left_ -= n;
        }
    }

    double value() const { return value_; }
    double target() const { return target_; }
    bool moving() const { return left_ > 0; }

  private:
    int32_t length_;
    int32_t left_ = 0;
    double value_ = 0, target_ = 0, step_ = 0;
};

} // namespace filterlv2

#endif
