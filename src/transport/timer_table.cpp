#include "transport/timer_table.h"

#include <utility>

namespace kaldex {

int TimerTable::ArmTimer(Function function, int count) {
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = slots_[static_cast<std::size_t>(i)];
        // Only an empty slot is free. A slot that has run down but not yet
        // fired still belongs to its owner: taking it would lose that
        // time-out (a retransmission, say) and leave its owner waiting.
        if (!s.function) {
            s.count = count;
            s.function = std::move(function);
            return i;
        }
    }
    return -1;
}

void TimerTable::CancelTimer(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    slots_[static_cast<std::size_t>(slot)] = Slot{};
}

void TimerTable::Clear() {
    for (Slot& s : slots_) s = Slot{};
}

void TimerTable::Tick() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.count > 0) {
            --s.count;
        } else if (s.count == 0 && s.function) {
            // Empty the slot first: the function may arm a timer in it again.
            Function f = std::move(s.function);
            s.function = nullptr;
            f();
        } else if (s.count < 0) {
            s = Slot{};
        }
    }
}

int TimerTable::ArmedCount() const {
    int n = 0;
    for (const Slot& s : slots_)
        if (s.function) ++n;
    return n;
}

}  // namespace kaldex
