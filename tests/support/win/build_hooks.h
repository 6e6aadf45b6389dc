// What a test build or a coverage build of a Windows program adds to its one
// wrapper file; in the shipped build both hooks are empty and leave no trace.
//
//   INJECTED_FAILURE("Call")   true when a test build is to fail this call
//                              (fault_injection.h); the constant false otherwise
//   RECORDED_ARGUMENT("Call", "argument", value)
//                              the value, for the call's argument; a test build
//                              also records it (fault_injection.h)
//   WRITE_COVERAGE_COUNTERS()  a coverage build (scripts/coverage-windows)
//                              writes gcov's counters, which ExitProcess would
//                              lose; nothing otherwise
#pragma once

#ifdef TESK_FAULT_INJECTION
#include "fault_injection.h"
#else
#define INJECTED_FAILURE(call) false
#define RECORDED_ARGUMENT(call, argument, value) (value)
#endif

#ifdef TESK_COVERAGE
extern "C" void __gcov_dump(void);
#define WRITE_COVERAGE_COUNTERS() __gcov_dump()
#else
#define WRITE_COVERAGE_COUNTERS() ((void)0)
#endif
