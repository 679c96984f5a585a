#pragma once

// The program's version, set at start-up and shown in the About box.
inline constexpr char kApplicationVersion[] = "0.1.6";
