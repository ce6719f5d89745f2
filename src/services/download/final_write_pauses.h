#pragma once

#include <chrono>

#include "infrastructure/runtime/backoff.h"

namespace vexa {

// The final write of an outcome is tried again while the database refuses it
// (locked by another program, a full disk): quickly for the queue's patience,
// then at a slower pace until the database answers, so that what happened is
// what gets stored.
inline constexpr Backoff kFinalWriteBackoff(std::chrono::milliseconds(250), std::chrono::seconds(8));
inline constexpr Backoff kPatientFinalWriteBackoff(std::chrono::seconds(1), std::chrono::seconds(30));

// The pauses between tries of a final write: quick ones for `patience`, then slower ones.
class FinalWritePauses {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FinalWritePauses(std::chrono::milliseconds patience) : patient_from_(Clock::now() + patience) {}

    // True once, at the first pause after the quick tries are over.
    bool turn_patient() {
        if (patient_ || Clock::now() < patient_from_) return false;
        patient_ = true;
        backoff_ = kPatientFinalWriteBackoff;
        return true;
    }
    std::chrono::milliseconds next() { return backoff_.next(); }

  private:
    Backoff backoff_ = kFinalWriteBackoff;
    Clock::time_point patient_from_;
    bool patient_ = false;
};

}  // namespace vexa
