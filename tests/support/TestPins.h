#pragma once

// The PINs of the emulated devices that the tests bring into a state
// (support/EmulatorStates.h, support/EmulatedQuorlin.h): the one place for them.
// Plain C++, for the tests without Qt too.

namespace test_pins {

// The user PIN (UP) and the administrator PIN (AP) of a "ready" device.
inline constexpr char User[] = "1234";
inline constexpr char Admin[] = "87654321";

}  // namespace test_pins
