#pragma once
// Ten slots of one-second tick counts. Every time-out and retransmission of
// the protocol is a count here; nothing in the core reads a clock.

#include <array>
#include <functional>

namespace kaldex {

class TimerTable {
public:
    static constexpr int kSlots = 10;
    using Function = std::function<void()>;

    // A timer armed with N fires on the (N+1)-th tick. Returns the lowest
    // empty slot 0..9, or -1 when every slot is busy (the timer is then not armed).
    int ArmTimer(Function function, int count);
    // Slots outside 0..9 (such as -1) are ignored.
    void CancelTimer(int slot);
    void Clear();
    // One second has passed.
    void Tick();

    int ArmedCount() const;

private:
    struct Slot {
        int count = 0;
        Function function;
    };
    std::array<Slot, kSlots> slots_{};
};

}  // namespace kaldex
