// The entry of a Windows program in a coverage build (scripts/coverage-windows).
// The shipped programs link no C runtime and enter at their own entry point;
// the coverage build links it, so that its start-up runs the constructors that
// register the line counters and its file calls can write them out. Each
// program's exit wrapper writes them (__gcov_dump) before ExitProcess.
extern "C" [[noreturn]] void TESK_COVERAGE_ENTRY();

int wmain() { TESK_COVERAGE_ENTRY(); }
