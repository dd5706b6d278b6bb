// Ending the program with a status: thrown to main, which flushes the streams and returns it.
// A fuzz target or a test catches it instead of losing its process.
#pragma once

struct ProgramExit {
    int status;
};

[[noreturn]] inline void end_program(int status)
{
    throw ProgramExit{status};
}
