#pragma once

// Keeps the process's memory out of core dumps and away from debuggers that attach later:
// between their uses the heap holds PINs, stored passwords and key sentences in places
// the program does not control (Qt's own copies, freed blocks). Sets the core file limit
// to 0 and clears the dumpable flag, so that neither the kernel nor systemd-coredump
// writes the heap to disk and a same-user ptrace or /proc/PID/mem is refused. Both
// programs call it first thing in main(); a debugger that starts the program keeps
// working. False when the system refused one of the two.
bool keepMemoryOutOfDumps();
