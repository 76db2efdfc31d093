// What a fuzz target asserts beyond "no crash": a rule that does not hold prints where and
// traps, which libFuzzer reports as a crash and keeps the input as its reproducer. A trap, not
// abort(): the script engine's library puts an abort of its own in the process.
#pragma once

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define LM_FUZZ_CHECK(cond) ((cond) ? void(0) : ::lm::FuzzFail(#cond, __FILE__, __LINE__))

namespace lm {

[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    __builtin_trap();
}

inline QByteArrayView FuzzBytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace lm
